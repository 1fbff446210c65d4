//! Three procedural macros, one of each kind, written with `#[vandrel]`:
//! each body runs inside `vandrel2::entry_point`.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Literal, TokenStream, TokenTree};
use vandrel::vandrel;

/// `shout!("hello")` is `"HELLO!"`.
#[proc_macro]
#[vandrel]
pub fn shout(input: TokenStream) -> TokenStream {
    let mut loud = string_value(input).unwrap_or_default().to_uppercase();
    loud.push('!');
    TokenTree::Literal(Literal::string(&loud)).into()
}

/// `#[derive(Describe)]` adds `describe()`, which names the type.
#[proc_macro_derive(Describe)]
#[vandrel]
pub fn derive_describe(input: TokenStream) -> TokenStream {
    let (keyword, name) = keyword_and_name(input).expect("a struct or an enum");
    format!(
        "impl {name} {{ pub fn describe() -> &'static str {{ \"{name} is {article} {keyword}\" }} }}",
        name = name,
        keyword = keyword,
        article = if keyword == "enum" { "an" } else { "a" },
    )
    .parse()
    .unwrap()
}

/// `#[announce]` on a function makes it print its name when called.
#[proc_macro_attribute]
#[vandrel]
pub fn announce(_args: TokenStream, item: TokenStream) -> TokenStream {
    let (_, name) = keyword_and_name(item.clone()).expect("a function");
    let mut trees: Vec<TokenTree> = item.into_iter().collect();
    if let Some(TokenTree::Group(body)) = trees.last() {
        let mut stream: TokenStream = format!("println!(\"  (calling {}...)\");", name).parse().unwrap();
        stream.extend(body.stream());
        let mut new_body = Group::new(Delimiter::Brace, stream);
        new_body.set_span(body.span());
        *trees.last_mut().unwrap() = TokenTree::Group(new_body);
    }
    trees.into_iter().collect()
}

/// The value of a plain string literal, `"..."`. Not a macro itself, so
/// `#[vandrel]` needs `allow_not_macro` here.
#[vandrel(allow_not_macro)]
fn string_value(input: TokenStream) -> Option<String> {
    let text = match input.into_iter().next()? {
        TokenTree::Literal(literal) => literal.to_string(),
        _ => return None,
    };
    Some(text.strip_prefix('"')?.strip_suffix('"')?.to_string())
}

/// The first `fn`, `struct` or `enum` keyword of an item and the name after it.
#[vandrel(allow_not_macro)]
fn keyword_and_name(item: TokenStream) -> Option<(String, String)> {
    let mut keyword = None;
    for tree in item {
        if let TokenTree::Ident(ident) = tree {
            let text = ident.to_string();
            if let Some(keyword) = keyword {
                return Some((keyword, text));
            }
            if text == "fn" || text == "struct" || text == "enum" {
                keyword = Some(text);
            }
        }
    }
    None
}
