// One function per combination of settings and attributes, with the
// closure and the flag the rewritten body is expected to have. Each file
// here is expanded as a proc-macro crate; `proc_macro_hack` is not defined,
// so rustc's messages list it as unknown after the expansion.
#![allow(dead_code)]

extern crate proc_macro;

use proc_macro::TokenStream;
use vandrel::vandrel;

// Marked as a procedural macro, no arguments: wrapped, false.
#[proc_macro]
#[vandrel]
pub fn function_like(input: TokenStream) -> TokenStream {
    input
}

// The same for a derive and an attribute macro: wrapped, false.
#[proc_macro_derive(Derived, attributes(helper))]
#[vandrel]
pub fn derive(input: TokenStream) -> TokenStream {
    input
}

#[proc_macro_attribute]
#[vandrel]
pub fn attribute(_args: TokenStream, input: TokenStream) -> TokenStream {
    input
}

// A plain function with allow_not_macro: plain, false.
#[vandrel(allow_not_macro)]
fn allowed() -> u32 {
    1
}

// A plain function with allow_not_macro and assert_unwind_safe: wrapped, false.
#[vandrel(allow_not_macro, assert_unwind_safe)]
fn allowed_unwind_safe() -> u32 {
    2
}

// A plain function with proc_macro_hack, which admits it: plain, true.
#[vandrel(proc_macro_hack)]
fn hack_setting() -> u32 {
    3
}

// A function with a proc_macro_hack attribute, no arguments: plain, true.
#[vandrel]
#[proc_macro_hack]
fn hack_attribute(input: TokenStream) -> TokenStream {
    input
}

// Both a proc_macro and a proc_macro_hack attribute: wrapped, true.
#[vandrel]
#[proc_macro]
#[proc_macro_hack]
pub fn hack_macro(input: TokenStream) -> TokenStream {
    input
}

// proc_macro with assert_unwind_safe: wrapped, as without it; false.
#[proc_macro]
#[vandrel(assert_unwind_safe)]
pub fn unwind_safe_macro(input: TokenStream) -> TokenStream {
    input
}

// proc_macro_attribute with allow_not_macro: wrapped (from the attribute), false.
#[proc_macro_attribute]
#[vandrel(allow_not_macro)]
pub fn allowed_attribute(_args: TokenStream, input: TokenStream) -> TokenStream {
    input
}
