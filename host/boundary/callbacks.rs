//! The two questions the C++ side asks while a call runs, answered from the
//! running `Call`.
//!
//! A question the protocol does not allow is answered as a failed callback
//! (1), after which the C++ side makes no further callback and the call
//! fails; the entry then reports the question. A panic inside a callback
//! (the compiler's bridge failing, say) is caught and answered the same
//! way, so the C++ side fails the call and rustc reports it as the macro's
//! error; the table it may have left half written is only ever forgotten.

use crate::abi::{VandrelCallbacks, VandrelTrees};
use crate::call::Call;
use std::os::raw::{c_char, c_int, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};

/// The callbacks, with `call` as their context.
#[inline(always)]
pub(crate) fn callbacks(call: &mut Call<'_>) -> VandrelCallbacks {
    VandrelCallbacks {
        ctx: call as *mut Call<'_> as *mut c_void,
        text: Some(text_callback),
        contents: Some(contents_callback),
    }
}

/// # Safety
/// - `ctx` is the `Call` that `callbacks` was given, which nothing else
///   touches while the callback runs;
/// - `ptr` and `len` are places to write the answer to.
unsafe extern "C" fn text_callback(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    // SAFETY: as the caller holds.
    let call = unsafe { &mut *(ctx as *mut Call<'_>) };
    guarded(&mut || match call.text(handle) {
        Some((text, text_len)) => {
            // SAFETY: as the caller holds.
            unsafe {
                ptr.write(text as *const c_char);
                len.write(text_len);
            }
            0
        }
        None => 1,
    })
}

/// # Safety
/// - `ctx` is as for `text_callback`;
/// - `out` is a place to write the answer to.
unsafe extern "C" fn contents_callback(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    // SAFETY: as the caller holds.
    let call = unsafe { &mut *(ctx as *mut Call<'_>) };
    guarded(&mut || match call.contents(handle) {
        Some(trees) => {
            // SAFETY: as the caller holds.
            unsafe { out.write(trees) };
            0
        }
        None => 1,
    })
}

/// A callback's work: its answer, or 1 when it panicked. Through a `dyn`
/// function, so that both callbacks share one `catch_unwind`.
// A `match`, not `unwrap_or`, which would be a call of its own unoptimised.
#[allow(clippy::manual_unwrap_or)]
fn guarded(work: &mut dyn FnMut() -> c_int) -> c_int {
    match catch_unwind(AssertUnwindSafe(work)) {
        Ok(code) => code,
        Err(_) => 1,
    }
}
