//! Two misuses of `#[vandrel]`; this crate does not compile, on purpose.

use vandrel::vandrel;

// Not a procedural macro, and `allow_not_macro` is not given.
#[vandrel]
pub fn helper() -> u32 {
    1
}

// A misspelt setting.
#[vandrel(allow_not_macros)]
pub fn other_helper() -> u32 {
    2
}
