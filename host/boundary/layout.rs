//! The check, as the crate compiles, that a struct of the ABI's mirror is
//! laid out as the C compiler lays out the header's: `abi_layout.rs` calls
//! it on each struct with the C compiler's layout for the target's data
//! model.
//!
//! Rust 1.63 has no `offset_of!` and no pointer arithmetic in constants, so
//! the check reads the bytes of a value instead: each field set to a byte
//! of its own repeated (or left null, for a function pointer), it reads
//! back, at each byte of where the C compiler puts the field, that byte. A
//! field elsewhere reads as another field's byte, or as padding, which the
//! compiler refuses to read in a constant; either fails the build.

use std::mem::{align_of, size_of};

/// A struct as the C compiler lays it out.
pub(crate) struct Layout {
    pub(crate) size: usize,
    pub(crate) align: usize,
    pub(crate) fields: &'static [Field],
    /// What the build says when size or alignment differ.
    pub(crate) wrong: &'static str,
}

/// One field: `size` bytes at `offset`, each `byte` in the value checked.
pub(crate) struct Field {
    pub(crate) offset: usize,
    pub(crate) size: usize,
    pub(crate) byte: u8,
    /// What the build says when the field is elsewhere.
    pub(crate) wrong: &'static str,
}

/// `byte` in every byte, for a field of any integer or pointer type (`as`
/// cuts it to the field's size).
pub(crate) const fn fill(byte: u8) -> u64 {
    byte as u64 * 0x0101_0101_0101_0101
}

/// Fails the build unless `value` is laid out as `layout` says.
pub(crate) const fn check<T>(value: &T, layout: &Layout) {
    if size_of::<T>() != layout.size || align_of::<T>() != layout.align {
        panic!("{}", layout.wrong);
    }
    let bytes = value as *const T as *const u8;
    let mut field = 0;
    while field < layout.fields.len() {
        let Field { offset, size, byte, wrong } = layout.fields[field];
        let mut at = offset;
        while at < offset + size {
            // SAFETY: within the value, whose size is `layout.size`, as
            // `layout.fields` are; padding refuses to be read (see above).
            if unsafe { *bytes.add(at) } != byte {
                panic!("{}", wrong);
            }
            at += 1;
        }
        field += 1;
    }
}
