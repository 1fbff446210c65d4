// Just enough of the runtime crate for the rewritten functions to resolve:
// rustc resolves names before it writes dep-info.
pub fn entry_point<R, F: FnOnce() -> R>(f: F, _proc_macro_hack: bool) -> R {
    f()
}
