//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.
//!
//! Cargo compiles a procedural macro without optimisation unless its user
//! says otherwise, so this code keeps to plain loops over slices and vectors:
//! each layer of iterator adapters or option combinators would be a call of
//! its own in every expansion.

extern crate proc_macro;

use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::os::raw::{c_char, c_int, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::{mem, ptr, str};

/// The attribute to be used with the companion runtime library
/// [`vandrel2`](https://docs.rs/vandrel2).
#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    let (args, item) = (args.into_iter(), item.into_iter());
    let mut host = Host::with_capacity(args.size_hint().0 + item.size_hint().0);
    let args = host.adopt(args);
    let item = host.adopt(item);
    let (args, item) = (host.run(args), host.run(item));
    let callbacks = VandrelCallbacks {
        ctx: &mut host as *mut Host as *mut c_void,
        text: Some(host_text),
        contents: Some(host_contents),
    };
    let mut raw = VandrelOutput {
        ops: ptr::null(),
        len: 0,
        trees: 0,
        failure: ptr::null(),
        failure_len: 0,
        owner: ptr::null_mut(),
    };
    // SAFETY: `callbacks.ctx` points at `host`, which outlives the call and
    // is touched only through the callbacks until it returns; `args` and
    // `item` describe trees that `host` keeps.
    unsafe { vandrel_expand(&callbacks, args, item, &mut raw) };
    let output = Output(raw);
    if output.0.ops.is_null() {
        output.fail();
    }
    // SAFETY: `len` operations, alive until `output` is dropped.
    let ops = unsafe { &*ptr::slice_from_raw_parts(output.0.ops, output.0.len) };
    let mut at = 0;
    Replay { host: &mut host, ops, at: &mut at, run: 0, run_end: 0, left: output.0.trees, in_group: false }.collect()
}

// ---- The C ABI (host/boundary/vandrel_abi.h) ----
//
// The host takes what the logic writes: input runs, each tree going back
// once and as it came; groups; plain identifiers; puncts; and string
// literals. Any other answer is refused as the C++ side breaking the
// protocol.

const TREE_GROUP: u8 = 0;
const TREE_IDENT: u8 = 1;
const TREE_PUNCT: u8 = 2;
const TREE_LITERAL: u8 = 3;

const DELIM_PARENTHESIS: u8 = 0;
const DELIM_BRACE: u8 = 1;
const DELIM_BRACKET: u8 = 2;
const DELIM_NONE: u8 = 3;

const SPACING_JOINT: u8 = 0;
const SPACING_ALONE: u8 = 1;

const SPAN_CALL_SITE: u32 = 0;

const OP_INPUT: u8 = 0;
const OP_OPEN: u8 = 1;
const OP_CLOSE: u8 = 2;
const OP_IDENT: u8 = 3;
const OP_PUNCT: u8 = 4;
const OP_STRING: u8 = 5;

#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelTree {
    kind: u8,
    delimiter: u8,
    spacing: u8,
    ch: u8,
}

#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelTrees {
    trees: *const VandrelTree,
    len: usize,
    first: u32,
}

type TextFn = extern "C" fn(*mut c_void, u32, *mut *const c_char, *mut usize) -> c_int;
type ContentsFn = extern "C" fn(*mut c_void, u32, *mut VandrelTrees) -> c_int;

/// The callbacks are never null; `Option` gives them the same layout and
/// lets the layout check below write a null into them.
#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelCallbacks {
    ctx: *mut c_void,
    text: Option<TextFn>,
    contents: Option<ContentsFn>,
}

#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelOp {
    kind: u8,
    delimiter: u8,
    spacing: u8,
    ch: u8,
    flags: u8,
    handle: u32,
    span: u32,
    text: *const c_char,
    len: usize,
}

#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelOutput {
    ops: *const VandrelOp,
    len: usize,
    trees: usize,
    failure: *const c_char,
    failure_len: usize,
    owner: *mut c_void,
}

extern "C" {
    fn vandrel_expand(host: *const VandrelCallbacks, args: VandrelTrees, item: VandrelTrees, out: *mut VandrelOutput);
    fn vandrel_output_free(out: *mut VandrelOutput);
}

// The structs above have the header's layout, checked as the crate
// compiles: the size and alignment of each, and the place of every field.
// Without `offset_of!` (Rust 1.63), a field's place is found by filling a
// value's bytes with FILL, writing a zero into that one field (0, a null
// pointer, `None`) and seeing where the zeros land.
const _: () = {
    const FILL: u8 = 0xa5;
    const PTR: usize = mem::size_of::<usize>();

    #[repr(C)]
    union Bytes<T: Copy, const N: usize> {
        value: T,
        bytes: [u8; N],
    }

    /// Whether `bytes` are zero in `at..at + len` and FILL elsewhere.
    const fn zeroed_at<const N: usize>(bytes: [u8; N], at: usize, len: usize) -> bool {
        let mut i = 0;
        while i < N {
            let expected = if i >= at && i < at + len { 0 } else { FILL };
            if bytes[i] != expected {
                return false;
            }
            i += 1;
        }
        true
    }

    macro_rules! layout {
        ($struct:ident, size $size:expr, align $align:expr,
         $($field:ident = $zero:expr, at $at:expr, len $len:expr;)*) => {
            assert!(mem::size_of::<$struct>() == $size, concat!("size of ", stringify!($struct)));
            assert!(mem::align_of::<$struct>() == $align, concat!("alignment of ", stringify!($struct)));
            $(
                let mut probe = Bytes::<$struct, { $size }> { bytes: [FILL; $size] };
                probe.value.$field = $zero;
                // SAFETY: every byte of `probe` is initialised, and none is
                // part of a pointer.
                let bytes = unsafe { probe.bytes };
                let place = concat!("place of ", stringify!($struct), "::", stringify!($field));
                assert!(zeroed_at(bytes, $at, $len), "{}", place);
            )*
        };
    }

    layout!(VandrelTree, size 4, align 1,
        kind = 0, at 0, len 1;
        delimiter = 0, at 1, len 1;
        spacing = 0, at 2, len 1;
        ch = 0, at 3, len 1;
    );
    layout!(VandrelTrees, size 3 * PTR, align PTR,
        trees = ptr::null(), at 0, len PTR;
        len = 0, at PTR, len PTR;
        first = 0, at 2 * PTR, len 4;
    );
    layout!(VandrelCallbacks, size 3 * PTR, align PTR,
        ctx = ptr::null_mut(), at 0, len PTR;
        text = None, at PTR, len PTR;
        contents = None, at 2 * PTR, len PTR;
    );
    layout!(VandrelOp, size 16 + 2 * PTR, align PTR,
        kind = 0, at 0, len 1;
        delimiter = 0, at 1, len 1;
        spacing = 0, at 2, len 1;
        ch = 0, at 3, len 1;
        flags = 0, at 4, len 1;
        handle = 0, at 8, len 4;
        span = 0, at 12, len 4;
        text = ptr::null(), at 16, len PTR;
        len = 0, at 16 + PTR, len PTR;
    );
    layout!(VandrelOutput, size 6 * PTR, align PTR,
        ops = ptr::null(), at 0, len PTR;
        len = 0, at PTR, len PTR;
        trees = 0, at 2 * PTR, len PTR;
        failure = ptr::null(), at 3 * PTR, len PTR;
        failure_len = 0, at 4 * PTR, len PTR;
        owner = ptr::null_mut(), at 5 * PTR, len PTR;
    );
};

/// The answer of one call; released when dropped, also on a panic.
struct Output(VandrelOutput);

impl Output {
    /// Reports a call that failed: the C++ side says why (it ran out of
    /// memory, or a callback could not answer).
    #[cold]
    fn fail(&self) -> ! {
        if self.0.failure.is_null() {
            broken("returned neither an answer nor a failure");
        }
        // SAFETY: the C++ side keeps `failure_len` bytes alive until freed.
        panic!("{}", unsafe { text_of(self.0.failure, self.0.failure_len) })
    }
}

impl Drop for Output {
    fn drop(&mut self) {
        // SAFETY: filled by `vandrel_expand` and freed exactly once.
        unsafe { vandrel_output_free(&mut self.0) }
    }
}

/// # Safety
/// `ptr` must point at `len` bytes that outlive the returned text.
unsafe fn text_of<'a>(ptr: *const c_char, len: usize) -> &'a str {
    if ptr.is_null() {
        broken("returned a text without its bytes");
    }
    // Not `slice::from_raw_parts`, whose debug checks cost more than the
    // text itself in an unoptimised build.
    match str::from_utf8(&*ptr::slice_from_raw_parts(ptr as *const u8, len)) {
        Ok(text) => text,
        Err(_) => broken("returned text that is not UTF-8"),
    }
}

/// The C++ side answered what the protocol does not allow.
#[cold]
fn broken(what: &str) -> ! {
    panic!("vandrel: the C++ side {}", what)
}

// ---- The trees of one call ----

/// The delimiters, in the order of their codes (`DELIM_*`).
const DELIMITERS: [Delimiter; 4] = [Delimiter::Parenthesis, Delimiter::Brace, Delimiter::Bracket, Delimiter::None];

/// A tree handed to the C++ side, and the span it came with, which later
/// operations may name also once the tree is gone.
struct Slot {
    /// `None` once the tree went back to the compiler.
    tree: Option<TokenTree>,
    span: Span,
}

/// Every tree handed to the C++ side, under its handle (its index), with
/// the descriptions and texts the C++ side reads. The C++ side reads the
/// descriptions of a run as it gets them, so one table serves every run;
/// it keeps the texts, which stay where they are until the call ends, since
/// a string's buffer does not move when the string does.
struct Host {
    trees: Vec<Slot>,
    descriptions: Vec<VandrelTree>,
    texts: Vec<String>,
    call_site: Option<Span>,
}

/// A run of adopted trees: where its descriptions start in the table, how
/// many there are, and the handle of the first.
struct Run {
    start: usize,
    len: usize,
    first: u32,
}

impl Host {
    /// A host for `trees` top-level trees, with room for about as many
    /// again from the groups whose contents C++ reads (attributes, mostly),
    /// so that a usual call sizes its tables once.
    fn with_capacity(trees: usize) -> Host {
        Host {
            trees: Vec::with_capacity(trees.saturating_mul(2).saturating_add(8)),
            descriptions: Vec::with_capacity(trees.saturating_add(8)),
            texts: Vec::with_capacity(8),
            call_site: None,
        }
    }

    /// Takes the trees of `stream` under new handles and describes them.
    fn adopt(&mut self, stream: token_stream::IntoIter) -> Run {
        let first = self.trees.len();
        let start = self.descriptions.len();
        for tree in stream {
            let (description, span) = describe(&tree);
            self.descriptions.push(description);
            self.trees.push(Slot { tree: Some(tree), span });
        }
        let first = u32::try_from(first).unwrap_or_else(|_| panic!("vandrel: too many tokens"));
        Run { start, len: self.descriptions.len() - start, first }
    }

    /// What the C++ side is handed of a run; valid until the table changes.
    fn run(&self, run: Run) -> VandrelTrees {
        // SAFETY: the run's descriptions lie within the table.
        let trees = unsafe { self.descriptions.as_ptr().add(run.start) };
        VandrelTrees { trees, len: run.len, first: run.first }
    }

    /// The text of an identifier, the only kind whose text the logic reads.
    fn text(&mut self, handle: u32) -> (*const c_char, usize) {
        let written = match self.trees.get(handle as usize) {
            Some(Slot { tree: Some(TokenTree::Ident(ident)), .. }) => ident.to_string(),
            _ => broken("asked for the text of a token that is no identifier"),
        };
        let text = (written.as_ptr() as *const c_char, written.len());
        self.texts.push(written);
        text
    }

    fn contents(&mut self, handle: u32) -> VandrelTrees {
        let stream = match self.trees.get(handle as usize) {
            Some(Slot { tree: Some(TokenTree::Group(group)), .. }) => group.stream(),
            _ => broken("asked for the contents of a token that is no group"),
        };
        self.descriptions.clear();
        let run = self.adopt(stream.into_iter());
        self.run(run)
    }

    fn span(&mut self, reference: u32) -> Span {
        if reference == SPAN_CALL_SITE {
            if let Some(span) = self.call_site {
                return span;
            }
            let span = Span::call_site();
            self.call_site = Some(span);
            return span;
        }
        match self.trees.get(reference as usize - 1) {
            Some(slot) => slot.span,
            None => broken("named the span of an unknown token"),
        }
    }

    /// The tree that an operation other than INPUT and CLOSE makes.
    fn made(&mut self, ops: &[VandrelOp], at: &mut usize, op: &VandrelOp) -> TokenTree {
        let span = self.span(op.span);
        match op.kind {
            OP_OPEN => {
                let delimiter = match DELIMITERS.get(op.delimiter as usize) {
                    Some(delimiter) => *delimiter,
                    None => broken("returned a group of an unknown delimiter"),
                };
                let trees = Replay { host: self, ops, at, run: 0, run_end: 0, left: op.len, in_group: true };
                let mut group = Group::new(delimiter, trees.collect());
                group.set_span(span);
                TokenTree::Group(group)
            }
            OP_IDENT => {
                // SAFETY: the text lives until the output is freed.
                TokenTree::Ident(Ident::new(unsafe { text_of(op.text, op.len) }, span))
            }
            OP_PUNCT => {
                let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(op.ch as char, spacing);
                punct.set_span(span);
                TokenTree::Punct(punct)
            }
            OP_STRING => {
                // SAFETY: as above.
                let mut literal = Literal::string(unsafe { text_of(op.text, op.len) });
                literal.set_span(span);
                TokenTree::Literal(literal)
            }
            _ => broken("returned an unknown operation"),
        }
    }
}

/// The trees of one stream of the output, made from the operations as the
/// stream is collected: the top level up to the last operation, a group up
/// to its CLOSE (a group's own trees are collected by a nested `Replay`).
struct Replay<'a> {
    host: &'a mut Host,
    ops: &'a [VandrelOp],
    /// The next operation, shared with the nested streams.
    at: &'a mut usize,
    /// The handles of an input run still to go.
    run: usize,
    run_end: usize,
    /// How many trees are still to come, as the operations say.
    left: usize,
    in_group: bool,
}

impl Iterator for Replay<'_> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        self.left = self.left.saturating_sub(1);
        loop {
            if self.run < self.run_end {
                self.run += 1;
                return match self.host.trees[self.run - 1].tree.take() {
                    Some(tree) => Some(tree),
                    None => broken("returned a token twice"),
                };
            }
            if *self.at == self.ops.len() {
                if self.in_group {
                    broken("left a group open");
                }
                return None;
            }
            let op = &self.ops[*self.at];
            *self.at += 1;
            match op.kind {
                OP_INPUT => {
                    self.run = op.handle as usize;
                    self.run_end = self.run.saturating_add(op.len);
                    if op.len == 0 || self.run_end > self.host.trees.len() {
                        broken("returned an unknown token");
                    }
                }
                OP_CLOSE if self.in_group => return None,
                OP_CLOSE => broken("closed a group it did not open"),
                _ => return Some(self.host.made(self.ops, self.at, op)),
            }
        }
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.left, None)
    }
}

/// The description of `tree` and its span.
fn describe(tree: &TokenTree) -> (VandrelTree, Span) {
    match tree {
        TokenTree::Group(group) => {
            let delimiter = match group.delimiter() {
                Delimiter::Parenthesis => DELIM_PARENTHESIS,
                Delimiter::Brace => DELIM_BRACE,
                Delimiter::Bracket => DELIM_BRACKET,
                Delimiter::None => DELIM_NONE,
            };
            (VandrelTree { kind: TREE_GROUP, delimiter, spacing: 0, ch: 0 }, group.span())
        }
        TokenTree::Ident(ident) => (VandrelTree { kind: TREE_IDENT, delimiter: 0, spacing: 0, ch: 0 }, ident.span()),
        TokenTree::Punct(punct) => {
            let spacing = if punct.spacing() == Spacing::Joint { SPACING_JOINT } else { SPACING_ALONE };
            // Punctuation characters are ASCII.
            let ch = punct.as_char() as u8;
            (VandrelTree { kind: TREE_PUNCT, delimiter: 0, spacing, ch }, punct.span())
        }
        TokenTree::Literal(literal) => {
            (VandrelTree { kind: TREE_LITERAL, delimiter: 0, spacing: 0, ch: 0 }, literal.span())
        }
    }
}

// ---- Callbacks: they never unwind into C++ ----

extern "C" fn host_text(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    answer(ctx, |host| {
        let (text, text_len) = host.text(handle);
        // SAFETY: the C++ side passes valid places for the answer.
        unsafe {
            *ptr = text;
            *len = text_len;
        }
    })
}

extern "C" fn host_contents(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    answer(ctx, |host| {
        let trees = host.contents(handle);
        // SAFETY: as in `host_text`.
        unsafe { *out = trees };
    })
}

/// Does a callback's work on the host of the running call, and says
/// whether it answered (0) or not (1). A panic, such as a question the
/// protocol does not allow, is a failed callback, after which the call fails
/// and the host is not read again, whatever the panic left half written.
#[inline]
fn answer(ctx: *mut c_void, work: impl FnOnce(&mut Host)) -> c_int {
    // SAFETY: `ctx` is the host of the running call (see `vandrel`), which
    // nothing else touches while a callback runs.
    let host = unsafe { &mut *(ctx as *mut Host) };
    catch_unwind(AssertUnwindSafe(|| work(host))).is_err() as c_int
}
