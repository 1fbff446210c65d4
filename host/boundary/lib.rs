//! `#[vandrel]` goes on the functions that implement procedural macros. It
//! rewrites such a function so that its body runs as a closure inside
//! `::vandrel2::entry_point`, the entry of the runtime library
//! [`vandrel2`](https://docs.rs/vandrel2); the function's attributes and
//! signature stay as they are.
//!
//! # Use it
//!
//! A procedural-macro crate depends on both: `vandrel` rewrites its
//! functions as it compiles, and `vandrel2` is what the rewritten code
//! calls.
//!
//! ```toml
//! [lib]
//! proc-macro = true
//!
//! [dependencies]
//! vandrel = "0.1"
//! vandrel2 = "0.1"
//! ```
//!
//! Then, in its `src/lib.rs` (`ignore`d here: a `#[proc_macro]` function
//! compiles only in a procedural-macro crate, and a doctest is not one):
//!
//! ```ignore
//! use proc_macro::TokenStream;
//! use vandrel::vandrel;
//!
//! #[proc_macro]
//! #[vandrel]
//! pub fn my_macro(input: TokenStream) -> TokenStream {
//!     input
//! }
//! ```
//!
//! which the attribute rewrites as
//!
//! ```ignore
//! #[proc_macro]
//! pub fn my_macro(input: TokenStream) -> TokenStream {
//!     ::vandrel2::entry_point(::std::panic::AssertUnwindSafe(|| { input }), false)
//! }
//! ```
//!
//! The attribute also takes `#[proc_macro_derive(...)]` and
//! `#[proc_macro_attribute]` functions. Any other function it refuses,
//! unless the setting `allow_not_macro` says otherwise:
//!
//! ```
//! use vandrel::vandrel;
//!
//! #[vandrel(allow_not_macro)]
//! fn answer() -> u32 {
//!     42
//! }
//!
//! // `answer`'s body ran inside `::vandrel2::entry_point(|| { 42 }, false)`.
//! assert_eq!(answer(), 42);
//! ```
//!
//! # Settings
//!
//! As `#[vandrel(setting, ...)]`, in any order, each any number of times:
//!
//! | setting | effect |
//! |---|---|
//! | `assert_unwind_safe` | wrap the closure in `::std::panic::AssertUnwindSafe` (implied on procedural-macro functions) |
//! | `allow_not_macro` | accept a function that is not a procedural macro |
//! | `proc_macro_hack` | pass `true` as the flag (implied by a `#[proc_macro_hack]` attribute; implies `allow_not_macro`) |
//!
//! # Errors
//!
//! A misuse (an item that is no function, a function that is no procedural
//! macro, an unknown setting) is answered with the item unchanged followed
//! by one `compile_error!` that points at the fault.

// The logic is C++ (src/ of the package); this side hands the compiler's
// tokens to it through the C ABI of vandrel_abi.h and builds the answer it
// describes. By job:
//   expand     one expansion, start to end;
//   call       the call's side of the exchange: trees, descriptions, texts
//              (trees, words, texts), and the answers to the C++ side's
//              questions, which callbacks passes on;
//   output     the C++ side's answer, owned until it drops;
//   replay     the answer's operations, checked and turned into trees,
//              which stream hands to the compiler's stream;
//   codes      the header's codes, mapped to proc_macro's types;
//   abi        the header's declarations, generated; abi_layout checks
//              them against the C compiler's layout.
//
// Cargo compiles a procedural macro and its dependencies at opt-level 0
// unless its user says otherwise (the profiles' `build-override`), so that
// is the build users get of this code, and the code is written for it:
// plain loops over slices and raw slots, where each iterator adapter,
// option combinator or `Vec` method would be a call of its own for every
// tree of every expansion, and one with its own debug checks when debug
// assertions are on. A usual call keeps its trees, their descriptions and
// the texts it hands out on the stack, and takes nothing from the heap.
// Measured with bench/ (callgrind, a call on a small function): this
// side's own code costs 8.5 k instructions in a user's dev build, 7.6 k in
// a release build (debug assertions off, still opt-level 0) and 3.9 k
// fully optimised, which no user gets.

#![warn(rust_2018_idioms, unreachable_pub, unused_qualifications, unsafe_op_in_unsafe_fn)]

// Cargo passes `--extern proc_macro`; rustc run by hand, as for the
// Windows check of scripts/test-platforms.sh, needs it said.
#[allow(unused_extern_crates)]
extern crate proc_macro;

#[allow(dead_code, non_camel_case_types, non_upper_case_globals, unreachable_pub, unused_qualifications, clippy::all)]
mod abi;
// rustc counts no use of `layout` and `abi_layout`'s items inside the
// unnamed constants that check the layout.
#[allow(dead_code)]
mod abi_layout;
mod call;
mod callbacks;
mod codes;
mod expand;
#[allow(dead_code)]
mod layout;
mod output;
mod replay;
mod stream;
mod texts;
mod trees;
mod words;

use proc_macro::TokenStream;

/// The attribute to be used with the companion runtime library
/// [`vandrel2`](https://docs.rs/vandrel2).
#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    expand::expand(args, item)
}
