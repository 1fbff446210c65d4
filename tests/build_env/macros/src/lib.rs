use proc_macro::TokenStream;
use vandrel::vandrel;

/// The input's tokens, counted: a string literal.
#[vandrel]
#[proc_macro]
pub fn count_tokens(input: TokenStream) -> TokenStream {
    let count = input.into_iter().count();
    format!("\"{} tokens\"", count).parse().unwrap()
}
