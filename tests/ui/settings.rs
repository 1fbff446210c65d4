// Malformed argument lists, one function per case: each error points at
// the offending token (a group as a whole).
#![allow(dead_code)]

use vandrel::vandrel;

#[vandrel(, allow_not_macro)]
fn leading_comma() {}

#[vandrel(allow_not_macro,,)]
fn double_comma() {}

#[vandrel((allow_not_macro))]
fn parenthesized() {}

#[vandrel([allow_not_macro])]
fn bracketed() {}

#[vandrel("allow_not_macro")]
fn string_literal() {}

#[vandrel(allow_not_macro assert_unwind_safe)]
fn missing_comma() {}

#[vandrel(allow_not_macro = true)]
fn equals() {}

#[vandrel(allow_not_macro; assert_unwind_safe)]
fn semicolon() {}

#[vandrel(allow_not_macro, foo, bar)]
fn unknown() {}

#[vandrel(Allow_Not_Macro)]
fn wrong_case() {}

#[vandrel(r#allow_not_macro)]
fn raw_identifier() {}

#[vandrel(größe)]
fn non_ascii() {}

fn main() {}
