// Which brace group is the body: the one that ends the item. Const blocks
// in the return type or in a where clause stay in the signature, and a body
// that a declarative macro passes on as a `block` fragment, which rustc
// hands over inside a group without delimiters, is found there.
#![allow(dead_code)]

use vandrel::vandrel;

struct Foo<const N: usize>;

#[vandrel(allow_not_macro)]
fn in_return_type() -> Foo<{ 1 + 2 }> {
    Foo
}

#[vandrel(allow_not_macro)]
fn in_where_clause<T>(t: T) -> T
where
    Foo<{ 2 * 2 }>: Sized,
{
    t
}

macro_rules! with_body {
    ($name:ident $body:block) => {
        #[vandrel(allow_not_macro)]
        fn $name() -> Foo<{ 2 + 2 }> $body
    };
}

with_body!(from_a_macro { Foo });
