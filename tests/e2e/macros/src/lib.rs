//! Procedural macros whose functions carry `#[vandrel]`, in each form the
//! attribute generates: the wrapped and the plain closure, the flag `false`
//! and `true`, and bodies where a brace group stands before them or where a
//! declarative macro put them. `vandrel-e2e-uses` expands them and checks
//! what they made, the flag each body was handed among it; the unit tests
//! below call the helpers, and functions of shapes that the macros do not
//! have.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use vandrel::vandrel;

/// `sum!(1 2 3)` is `(6, false)`: the sum, and the flag the body was given;
/// `sum!()` is `(0, false)`.
/// Wrapped closure (implied by `proc_macro`), flag `false`.
#[proc_macro]
#[vandrel]
pub fn sum(input: TokenStream) -> TokenStream {
    let flag = own_flag();
    let mut values = Vec::new();
    for tree in input {
        if let TokenTree::Literal(literal) = tree {
            values.push(parse_u64(&literal.to_string()));
        }
    }
    if values.is_empty() {
        // An early return leaves the closure with the function's own type.
        return with_flag(0, flag);
    }
    with_flag(values.iter().sum(), flag)
}

/// `count!(a b (c d))` is `(3, true)`, the number of top-level trees and
/// the flag.
/// Wrapped closure, flag `true`.
#[proc_macro]
#[vandrel(proc_macro_hack)]
pub fn count(input: TokenStream) -> TokenStream {
    let flag = own_flag();
    with_flag(input.into_iter().count() as u64, flag)
}

/// `lanes!()` is `(3, false)`: the number that the const block in the
/// signature's where clause gives, and the flag. That block is a brace
/// group before the body.
/// Wrapped closure, flag `false`.
#[proc_macro]
#[vandrel]
pub fn lanes(_input: TokenStream) -> TokenStream
where
    Lanes<{ 1 + 2 }>: Sized,
{
    with_flag(lanes_in_type().count() as u64, own_flag())
}

/// Writes a function-like macro `$name` whose body is `$body`: rustc hands
/// the attribute that body, a `block` fragment, inside a group without
/// delimiters.
macro_rules! function_like {
    ($(#[$meta:meta])* $name:ident($input:ident) $body:block) => {
        $(#[$meta])*
        #[proc_macro]
        #[vandrel]
        pub fn $name($input: TokenStream) -> TokenStream $body
    };
}

function_like! {
    /// `twice!(21)` is `(42, false)`: the literal doubled, and the flag.
    /// Wrapped closure, flag `false`.
    twice(input) {
        let flag = own_flag();
        let value: u64 = input.into_iter().map(|tree| parse_u64(&tree.to_string())).sum();
        with_flag(value * 2, flag)
    }
}

/// The flag of the `entry_point` call running this body: read first, before
/// the body calls any other rewritten function.
fn own_flag() -> bool {
    vandrel2::last_flag().expect("a body runs inside entry_point")
}

/// `(value, flag)`.
fn with_flag(value: u64, flag: bool) -> TokenStream {
    let inner: TokenStream = [
        TokenTree::Literal(Literal::u64_unsuffixed(value)),
        TokenTree::Punct(Punct::new(',', Spacing::Alone)),
        TokenTree::Ident(Ident::new(if flag { "true" } else { "false" }, Span::call_site())),
    ]
    .into_iter()
    .collect();
    TokenTree::Group(Group::new(Delimiter::Parenthesis, inner)).into()
}

/// Counts in its parameter.
struct Lanes<const N: usize>;

impl<const N: usize> Lanes<N> {
    fn count(&self) -> usize {
        N
    }
}

/// Its return type holds a const block, a brace group before the body.
/// Plain closure, flag `false`.
#[vandrel(allow_not_macro)]
fn lanes_in_type() -> Lanes<{ 1 + 2 }> {
    Lanes
}

/// `#[derive(Named)] struct Widget;` gives `Widget::NAME == "Widget"` and
/// `Widget::FLAG`, the flag (`false`).
#[proc_macro_derive(Named)]
#[vandrel]
pub fn derive_named(input: TokenStream) -> TokenStream {
    let flag = own_flag();
    let name = item_name(&input).expect("an item with a name");
    format!("impl {0} {{ pub const NAME: &'static str = \"{0}\"; pub const FLAG: bool = {1}; }}", name, flag)
        .parse()
        .unwrap()
}

/// `#[scaled(3)] fn f() -> u64 { .. }` keeps `f` and adds `f_scaled`,
/// which returns `f() * 3`.
#[proc_macro_attribute]
#[vandrel]
pub fn scaled(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut factors = Vec::new();
    for tree in args {
        if let TokenTree::Literal(literal) = tree {
            factors.push(parse_u64(&literal.to_string()));
        }
    }
    scale_all(&mut factors, 1);
    let factor = factors.first().copied().unwrap_or(1);

    let name = item_name(&item).expect("a function with a name");
    let mut out: Vec<TokenTree> = item.into_iter().collect();
    let body: TokenStream = format!("{}() * {}", name, factor).parse().unwrap();
    let scaled = Ident::new(&suffixed(&name.to_string(), "scaled"), Span::call_site());
    out.extend([
        TokenTree::Ident(Ident::new("pub", Span::call_site())),
        TokenTree::Ident(Ident::new("fn", Span::call_site())),
        TokenTree::Ident(scaled),
        TokenTree::Group(Group::new(Delimiter::Parenthesis, TokenStream::new())),
        TokenTree::Punct(Punct::new('-', Spacing::Joint)),
        TokenTree::Punct(Punct::new('>', Spacing::Alone)),
        TokenTree::Ident(Ident::new("u64", Span::call_site())),
        TokenTree::Group(Group::new(Delimiter::Brace, body)),
    ]);
    out.into_iter().collect()
}

/// The identifier after `fn`, `struct` or `enum`.
/// Plain closure, flag `true`.
#[vandrel(proc_macro_hack)]
fn item_name(item: &TokenStream) -> Option<Ident> {
    let mut after_keyword = false;
    for tree in item.clone() {
        if let TokenTree::Ident(ident) = tree {
            if after_keyword {
                return Some(ident);
            }
            let text = ident.to_string();
            after_keyword = text == "fn" || text == "struct" || text == "enum";
        }
    }
    None
}

/// An unsuffixed integer literal's value, 0 for anything else.
/// Plain closure, flag `false`.
#[vandrel(allow_not_macro)]
fn parse_u64(text: &str) -> u64 {
    text.parse().unwrap_or(0)
}

/// Multiplies every value by `factor`. The body captures `&mut`, which is
/// not `UnwindSafe`: it compiles only because the closure is wrapped.
/// Wrapped closure, flag `false`.
#[vandrel(allow_not_macro, assert_unwind_safe)]
fn scale_all(values: &mut [u64], factor: u64) {
    for value in values.iter_mut() {
        *value *= factor;
    }
}

/// `name_suffix`. Plain closure, flag `true`, from the argument.
#[vandrel(proc_macro_hack)]
fn suffixed(name: &str, suffix: &str) -> String {
    format!("{}_{}", name, suffix)
}

#[cfg(test)]
mod tests {
    use super::*;

    /// A function that a declarative macro writes. rustc hands the attribute
    /// the return type, a `ty` fragment, as a group without delimiters, which
    /// comes back as the signature's.
    macro_rules! constant_fn {
        ($name:ident: $ty:ty = $value:expr) => {
            #[vandrel(allow_not_macro)]
            fn $name() -> $ty {
                $value
            }
        };
    }

    constant_fn!(answer: u64 = 42);

    /// The square of `n`, with a long documentation, a table of squares: the
    /// attribute reads each of its lines, an attribute each, and together they
    /// outgrow the store the host starts with for a call this size.
    ///
    /// | n | n * n |
    /// |---|---|
    /// | 1 | 1 |
    /// | 2 | 4 |
    /// | 3 | 9 |
    /// | 4 | 16 |
    /// | 5 | 25 |
    /// | 6 | 36 |
    /// | 7 | 49 |
    /// | 8 | 64 |
    /// | 9 | 81 |
    /// | 10 | 100 |
    /// | 11 | 121 |
    /// | 12 | 144 |
    /// | 13 | 169 |
    /// | 14 | 196 |
    /// | 15 | 225 |
    /// | 16 | 256 |
    /// | 17 | 289 |
    /// | 18 | 324 |
    /// | 19 | 361 |
    /// | 20 | 400 |
    /// | 21 | 441 |
    /// | 22 | 484 |
    /// | 23 | 529 |
    /// | 24 | 576 |
    /// | 25 | 625 |
    /// | 26 | 676 |
    /// | 27 | 729 |
    /// | 28 | 784 |
    /// | 29 | 841 |
    /// | 30 | 900 |
    /// | 31 | 961 |
    /// | 32 | 1024 |
    /// | 33 | 1089 |
    /// | 34 | 1156 |
    /// | 35 | 1225 |
    /// | 36 | 1296 |
    /// | 37 | 1369 |
    /// | 38 | 1444 |
    /// | 39 | 1521 |
    /// | 40 | 1600 |
    /// | 41 | 1681 |
    /// | 42 | 1764 |
    /// | 43 | 1849 |
    /// | 44 | 1936 |
    /// | 45 | 2025 |
    /// | 46 | 2116 |
    /// | 47 | 2209 |
    /// | 48 | 2304 |
    /// | 49 | 2401 |
    /// | 50 | 2500 |
    /// | 51 | 2601 |
    /// | 52 | 2704 |
    /// | 53 | 2809 |
    /// | 54 | 2916 |
    /// | 55 | 3025 |
    /// | 56 | 3136 |
    /// | 57 | 3249 |
    /// | 58 | 3364 |
    /// | 59 | 3481 |
    /// | 60 | 3600 |
    #[vandrel(allow_not_macro)]
    fn square(n: u64) -> u64 {
        n * n
    }

    #[test]
    fn plain_closure_runs_the_body() {
        assert_eq!(parse_u64("42"), 42);
        assert_eq!(parse_u64("x"), 0);
        assert_eq!(vandrel2::last_flag(), Some(false));
    }

    #[test]
    fn wrapped_closure_runs_the_body_with_mutable_captures() {
        let mut values = vec![1, 2, 3];
        scale_all(&mut values, 10);
        assert_eq!(values, [10, 20, 30]);
        assert_eq!(vandrel2::last_flag(), Some(false));
    }

    #[test]
    fn flag_true_runs_the_body() {
        assert_eq!(suffixed("seven", "scaled"), "seven_scaled");
        assert_eq!(vandrel2::last_flag(), Some(true));
    }

    #[test]
    fn const_block_in_the_return_type() {
        assert_eq!(lanes_in_type().count(), 3);
        assert_eq!(vandrel2::last_flag(), Some(false));
    }

    #[test]
    fn signature_from_a_declarative_macro() {
        assert_eq!(answer(), 42);
    }

    #[test]
    fn long_documentation() {
        assert_eq!(square(12), 144);
    }
}
