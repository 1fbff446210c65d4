//! The C++ side's answer to one call, owned here until it drops, and what
//! this side says when the answer breaks the protocol.

use crate::abi::{vandrel_output_free, VandrelOp, VandrelOutput};
use std::os::raw::c_char;
use std::ptr;
use std::str;

/// The answer, filled by `vandrel_expand`; freed when dropped, also on a
/// panic.
pub(crate) struct Output(pub(crate) VandrelOutput);

impl Output {
    /// An answer not yet filled.
    #[inline(always)]
    pub(crate) fn empty() -> Output {
        Output(VandrelOutput {
            ops: ptr::null(),
            len: 0,
            trees: 0,
            failure: ptr::null(),
            failure_len: 0,
            owner: ptr::null_mut(),
        })
    }

    /// The operations, or the failure of a call that failed: the C++ side
    /// says why (it ran out of memory, or a callback could not answer).
    #[inline(always)]
    pub(crate) fn ops(&self) -> &[VandrelOp] {
        let out = &self.0;
        if out.ops.is_null() {
            if out.failure.is_null() {
                broken("returned neither an answer nor a failure");
            }
            // SAFETY: the failure's bytes live as long as the answer.
            panic!("{}", unsafe { text(self, out.failure, out.failure_len) })
        }
        // SAFETY: `len` operations, which live as long as the answer. Not
        // `slice::from_raw_parts`, whose debug checks cost more than the
        // slice in the unoptimised build.
        unsafe { &*ptr::slice_from_raw_parts(out.ops, out.len) }
    }
}

impl Drop for Output {
    fn drop(&mut self) {
        // SAFETY: filled by `vandrel_expand` (or empty, which the C++ side
        // frees as nothing), and freed once.
        unsafe { vandrel_output_free(&mut self.0) }
    }
}

/// The `len` bytes at `ptr`, which `owner` keeps, as text.
///
/// # Safety
/// - `ptr` is null, or points at `len` bytes that are not written while
///   the text lives;
/// - those bytes live as long as the borrow of `owner`: the answer for its
///   failure, an operation for its text (which the answer or the call
///   keeps until the operation is replayed).
pub(crate) unsafe fn text<T>(owner: &T, ptr: *const c_char, len: usize) -> &str {
    let _ = owner;
    if ptr.is_null() {
        broken("returned a text without its bytes");
    }
    // SAFETY: as the caller holds. Not `slice::from_raw_parts`, as above.
    let bytes = unsafe { &*ptr::slice_from_raw_parts(ptr as *const u8, len) };
    match str::from_utf8(bytes) {
        Ok(text) => text,
        Err(_) => broken("returned text that is not UTF-8"),
    }
}

/// The C++ side answered what the protocol does not allow.
#[cold]
pub(crate) fn broken(what: &str) -> ! {
    panic!("vandrel: the C++ side {}", what)
}
