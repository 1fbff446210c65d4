//! A stand-in for the runtime library that functions rewritten by
//! `#[vandrel]` call. It has the same entry point and simply runs the
//! function's body.

/// Runs `f` and returns its value.
pub fn entry_point<F, R>(f: F, proc_macro_hack: bool) -> R
where
    F: FnOnce() -> R + std::panic::UnwindSafe,
{
    let _ = proc_macro_hack;
    f()
}
