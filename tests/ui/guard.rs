// Items that split into attributes, signature and body but are not
// procedural macros: refused at the attribute.
#![allow(dead_code)]

use vandrel::vandrel;

#[vandrel]
fn plain() {}

// `assert_unwind_safe` does not admit a function that is not a macro.
#[vandrel(assert_unwind_safe)]
fn unwind_safe_only() {}

// Braces make a body for the splitter; the guard refuses it.
#[vandrel]
struct Braced {
    a: u8,
}

fn main() {}
