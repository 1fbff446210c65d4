//! A stand-in for the runtime library that functions rewritten by
//! `#[vandrel]` call. It has the same entry point and simply runs the
//! function's body, and it keeps the flag each call received, so that tests
//! can see what the generated code passed.

use std::cell::Cell;

thread_local! {
    static LAST_FLAG: Cell<Option<bool>> = const { Cell::new(None) };
}

/// Runs `f` and returns its value. The flag is kept for [`last_flag`]
/// before `f` runs, so the body can read its own.
pub fn entry_point<F, R>(f: F, proc_macro_hack: bool) -> R
where
    F: FnOnce() -> R + std::panic::UnwindSafe,
{
    LAST_FLAG.with(|last| last.set(Some(proc_macro_hack)));
    f()
}

/// The flag of the latest call of [`entry_point`] on this thread, `None`
/// before the first.
pub fn last_flag() -> Option<bool> {
    LAST_FLAG.with(Cell::get)
}
