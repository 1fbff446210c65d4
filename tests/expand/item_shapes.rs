// How the parts of an item come through: doc comments and other attributes
// keep their place, the signature stays token for token, and a refused item
// comes back whole, tokens after its body included.
#![allow(dead_code)]

use vandrel::vandrel;

/// A doc comment before the attribute,
#[inline]
#[vandrel(allow_not_macro)]
/// and one after it, around another attribute.
#[must_use]
/** A block doc comment. */
fn documented() -> u32 {
    1
}

// No attributes at all besides `#[vandrel]`: the signature is followed
// directly by the new body.
#[vandrel(allow_not_macro)]
fn bare() {}

// Generics, a where clause, qualifiers and a pattern parameter come back
// unchanged.
#[vandrel(allow_not_macro)]
pub(crate) unsafe extern "C" fn generic<'a, T: Copy + 'a, const N: usize>((a, _): (T, u8), rest: &'a [T; N]) -> T
where
    T: Default,
{
    let _ = rest;
    a
}

// Refused (not a procedural macro): the whole item, `;` after the body
// included, stays as written and rustc reports the guard's message.
#[vandrel]
const TRAILING: u8 = {
    let one = 1;
    one
};
