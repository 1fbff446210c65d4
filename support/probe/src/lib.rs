//! Test support: an attribute that makes rustc point at delimiters of the
//! item it receives, so a compile-fail test shows whether those delimiters
//! still carry their own spans.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

/// Emits the item unchanged, then one `compile_error!` at the closing
/// delimiter of the first parenthesized group at the top level (a function's
/// parameter list) and one at the closing brace of the first closure body
/// (`|| { .. }`) found at any depth.
#[proc_macro_attribute]
pub fn point_at_closing_delimiters(_args: TokenStream, item: TokenStream) -> TokenStream {
    let trees: Vec<TokenTree> = item.into_iter().collect();
    let mut out = trees.clone();
    let params = trees.iter().find_map(|tree| match tree {
        TokenTree::Group(group) if group.delimiter() == Delimiter::Parenthesis => Some(group.span_close()),
        _ => None,
    });
    if let Some(span) = params {
        out.extend(compile_error("closing delimiter of the parameter list", span));
    }
    if let Some(span) = closure_body_close(&trees) {
        out.extend(compile_error("closing delimiter of the closure body", span));
    }
    out.into_iter().collect()
}

fn closure_body_close(trees: &[TokenTree]) -> Option<Span> {
    for (i, tree) in trees.iter().enumerate() {
        if let TokenTree::Group(group) = tree {
            let after_bars = i >= 2 && is_bar(&trees[i - 1]) && is_bar(&trees[i - 2]);
            if after_bars && group.delimiter() == Delimiter::Brace {
                return Some(group.span_close());
            }
            let inner: Vec<TokenTree> = group.stream().into_iter().collect();
            if let Some(span) = closure_body_close(&inner) {
                return Some(span);
            }
        }
    }
    None
}

fn is_bar(tree: &TokenTree) -> bool {
    matches!(tree, TokenTree::Punct(punct) if punct.as_char() == '|')
}

fn compile_error(message: &str, span: Span) -> Vec<TokenTree> {
    let mut literal = Literal::string(message);
    literal.set_span(span);
    let mut bang = Punct::new('!', Spacing::Alone);
    bang.set_span(span);
    let mut group = Group::new(Delimiter::Parenthesis, TokenTree::Literal(literal).into());
    group.set_span(span);
    let semi = {
        let mut semi = Punct::new(';', Spacing::Alone);
        semi.set_span(span);
        semi
    };
    vec![
        TokenTree::Ident(Ident::new("compile_error", span)),
        TokenTree::Punct(bang),
        TokenTree::Group(group),
        TokenTree::Punct(semi),
    ]
}
