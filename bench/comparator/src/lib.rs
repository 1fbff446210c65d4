//! The `#[vandrel]` rewrite written straight on `proc_macro`, the way one
//! would write it by hand without a parsing library:
//!
//! ```text
//! #[attrs] sig { body }  =>  #[attrs] sig { ::vandrel2::entry_point(CLOSURE, FLAG) }
//! ```
//!
//! where CLOSURE is `|| { body }`, wrapped in `::std::panic::AssertUnwindSafe(...)`
//! for procedural macros or with `assert_unwind_safe`, and FLAG is `true` with
//! `proc_macro_hack`. Input trees are moved through untouched, an attribute's
//! brackets are opened only while its path can still change the answer, and
//! every new stream is built with a single `collect`. It diagnoses nothing: an
//! item it cannot or may not rewrite comes back unchanged.

use proc_macro::{Delimiter, Group, Ident, Punct, Spacing, Span, TokenStream, TokenTree};

#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut unwind_safe = false;
    let mut allow_not_macro = false;
    let mut hack = false;
    for tree in args {
        if let TokenTree::Ident(ident) = tree {
            match ident.to_string().as_str() {
                "assert_unwind_safe" => unwind_safe = true,
                "allow_not_macro" => allow_not_macro = true,
                "proc_macro_hack" => hack = true,
                _ => {}
            }
        }
    }

    let mut out: Vec<TokenTree> = Vec::new();
    let mut trees = item.into_iter();
    let mut proc_macro = false;
    let mut next = trees.next();

    // Outer attributes: `#` and a bracket group, read for their first ident.
    while let Some(TokenTree::Punct(pound)) = &next {
        if pound.as_char() != '#' {
            break;
        }
        out.extend(next.take());
        next = trees.next();
        let Some(TokenTree::Group(group)) = &next else { break };
        if group.delimiter() != Delimiter::Bracket {
            break;
        }
        if !(proc_macro && hack) {
            if let Some(TokenTree::Ident(path)) = group.stream().into_iter().next() {
                match path.to_string().as_str() {
                    "proc_macro" | "proc_macro_derive" | "proc_macro_attribute" => proc_macro = true,
                    "proc_macro_hack" => hack = true,
                    _ => {}
                }
            }
        }
        out.extend(next.take());
        next = trees.next();
    }

    // The signature runs up to the first brace group at the top level.
    let body = loop {
        match next {
            None => return out.into_iter().collect(),
            Some(TokenTree::Group(group)) if group.delimiter() == Delimiter::Brace => break group,
            Some(tree) => out.push(tree),
        }
        next = trees.next();
    };

    if !(proc_macro || allow_not_macro || hack) {
        out.push(TokenTree::Group(body));
        out.extend(trees);
        return out.into_iter().collect();
    }

    out.push(group(Delimiter::Brace, entry_point_call(body, proc_macro || unwind_safe, hack)));
    out.into_iter().collect()
}

/// `::vandrel2::entry_point(|| body, hack)`, the closure wrapped when asked.
fn entry_point_call(body: Group, wrap: bool, hack: bool) -> Vec<TokenTree> {
    let closure = [punct('|', Spacing::Joint), punct('|', Spacing::Alone), TokenTree::Group(body)];
    let mut args = Vec::with_capacity(12);
    if wrap {
        global_path(&mut args, &["std", "panic", "AssertUnwindSafe"]);
        args.push(group(Delimiter::Parenthesis, closure.into()));
    } else {
        args.extend(closure);
    }
    args.push(punct(',', Spacing::Alone));
    args.push(ident(if hack { "true" } else { "false" }));

    let mut call = Vec::with_capacity(7);
    global_path(&mut call, &["vandrel2", "entry_point"]);
    call.push(group(Delimiter::Parenthesis, args));
    call
}

fn global_path(out: &mut Vec<TokenTree>, segments: &[&str]) {
    for segment in segments {
        out.push(punct(':', Spacing::Joint));
        out.push(punct(':', Spacing::Alone));
        out.push(ident(segment));
    }
}

fn group(delimiter: Delimiter, trees: Vec<TokenTree>) -> TokenTree {
    TokenTree::Group(Group::new(delimiter, trees.into_iter().collect()))
}

fn punct(ch: char, spacing: Spacing) -> TokenTree {
    TokenTree::Punct(Punct::new(ch, spacing))
}

fn ident(text: &str) -> TokenTree {
    TokenTree::Ident(Ident::new(text, Span::call_site()))
}
