//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.

extern crate proc_macro;

use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::fmt::{self, Write as _};
use std::os::raw::{c_char, c_int, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::{mem, ptr, slice, str};

/// The attribute to be used with the companion runtime library
/// [`vandrel2`](https://docs.rs/vandrel2).
#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    let (args, item) = (args.into_iter(), item.into_iter());
    let mut arena = Arena::with_capacity(args.size_hint().0 + item.size_hint().0);
    let args = arena.adopt(args);
    let item = arena.adopt(item);
    let host = VandrelHost {
        ctx: &mut arena as *mut Arena as *mut c_void,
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
    // SAFETY: `host.ctx` points at `arena`, which outlives the call and is
    // touched only through the callbacks until the call returns; the
    // descriptions `args` and `item` point at live in the arena too.
    unsafe { vandrel_expand(&host, args, item, &mut raw) };
    let output = Output(raw);
    if output.0.ops.is_null() {
        output.fail();
    }
    // SAFETY: `len` operations, alive until `output` is dropped.
    let ops = unsafe { slice::from_raw_parts(output.0.ops, output.0.len) };
    arena.replay(ops, output.0.trees)
}

// ---- The C ABI (host/vandrel_abi.h) ----
//
// Of the operations the header defines, the host takes those the logic
// writes: input runs, each tree going back once and with the span it came
// with; groups; identifiers (never raw); puncts; and string literals. Any
// other answer is refused as the C++ side breaking the protocol.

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

const FLAG_LAST_USE: u8 = 1;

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
struct VandrelHost {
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
    fn vandrel_expand(host: *const VandrelHost, args: VandrelTrees, item: VandrelTrees, out: *mut VandrelOutput);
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
    layout!(VandrelHost, size 3 * PTR, align PTR,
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
    let bytes = slice::from_raw_parts(ptr as *const u8, len);
    if bytes.is_ascii() {
        // The usual case, and a cheaper test than the full one.
        return str::from_utf8_unchecked(bytes);
    }
    str::from_utf8(bytes).unwrap_or_else(|_| broken("returned text that is not UTF-8"))
}

/// The C++ side answered what the protocol does not allow.
#[cold]
fn broken(what: &str) -> ! {
    panic!("vandrel: the C++ side {}", what)
}

// ---- The arena of input trees ----

/// One tree handed to the C++ side; its handle is its index in the arena.
struct Slot {
    /// `None` once the tree went back to the compiler.
    tree: Option<TokenTree>,
    /// The span it was received with, which later operations may refer to
    /// also after the tree is gone.
    span: Span,
}

struct Arena {
    slots: Vec<Slot>,
    /// What the C++ side reads: the descriptions of each run of trees and
    /// the texts it asks for. A description is four bytes, so one store
    /// serves both.
    bytes: Chunks,
    call_site: Option<Span>,
}

/// Room for the texts of a typical call before a second chunk is needed.
const TEXT_ROOM: usize = 256;

/// Groups' delimiters by their codes.
const DELIMITERS: [Delimiter; 4] = {
    let mut delimiters = [Delimiter::None; 4];
    delimiters[DELIM_PARENTHESIS as usize] = Delimiter::Parenthesis;
    delimiters[DELIM_BRACE as usize] = Delimiter::Brace;
    delimiters[DELIM_BRACKET as usize] = Delimiter::Bracket;
    delimiters[DELIM_NONE as usize] = Delimiter::None;
    delimiters
};

impl Arena {
    /// An arena for `trees` top-level trees, with room for about as many
    /// again from the groups whose contents C++ reads (attributes, mostly),
    /// so that a typical call allocates each table once.
    fn with_capacity(trees: usize) -> Arena {
        let room = trees.saturating_mul(2).saturating_add(8);
        Arena {
            slots: Vec::with_capacity(room),
            bytes: Chunks::with_capacity(room.saturating_mul(mem::size_of::<VandrelTree>()).saturating_add(TEXT_ROOM)),
            call_site: None,
        }
    }

    /// Takes `trees` into new slots and describes them; the description
    /// stays valid until the arena is dropped.
    fn adopt(&mut self, trees: token_stream::IntoIter) -> VandrelTrees {
        // The arena was made with room for the usual call; beyond that, the
        // tables grow as trees come.
        let first = self.handles();
        for tree in trees {
            let (description, span) = describe(&tree);
            self.bytes.extend(&description);
            self.slots.push(Slot { tree: Some(tree), span });
        }
        self.handles(); // checks that every handle fits
        let (bytes, len) = self.bytes.finish();
        VandrelTrees { trees: bytes as *const VandrelTree, len: len / mem::size_of::<VandrelTree>(), first }
    }

    fn handles(&self) -> u32 {
        u32::try_from(self.slots.len()).unwrap_or_else(|_| panic!("vandrel: too many tokens"))
    }

    /// Writes an identifier's written form for the C++ side; asked twice,
    /// it writes it twice.
    fn text(&mut self, handle: u32) -> (*const c_char, usize) {
        match self.slots.get(handle as usize) {
            // Writing to the store cannot fail, nor can an identifier's Display.
            Some(Slot { tree: Some(TokenTree::Ident(ident)), .. }) => drop(write!(self.bytes, "{}", ident)),
            _ => broken("asked for the text of a token that is not an identifier"),
        }
        let (text, len) = self.bytes.finish();
        (text as *const c_char, len)
    }

    fn contents(&mut self, handle: u32) -> VandrelTrees {
        let stream = match self.slots.get(handle as usize) {
            Some(Slot { tree: Some(TokenTree::Group(group)), .. }) => group.stream(),
            _ => broken("asked for the contents of a token that is not a group"),
        };
        self.adopt(stream.into_iter())
    }

    fn span(&mut self, reference: u32) -> Span {
        if reference == SPAN_CALL_SITE {
            return *self.call_site.get_or_insert_with(Span::call_site);
        }
        match self.slots.get((reference - 1) as usize) {
            Some(slot) => slot.span,
            None => broken("referred to the span of an unknown token"),
        }
    }

    /// Builds the output stream from the operations, `trees` of them at
    /// the top level.
    fn replay(&mut self, ops: &[VandrelOp], trees: usize) -> TokenStream {
        self.stream(&mut ops.iter(), trees, false)
    }

    /// The `len` trees of one stream of the output, as `Trees` makes them.
    fn stream(&mut self, ops: &mut slice::Iter<'_, VandrelOp>, len: usize, in_group: bool) -> TokenStream {
        Trees { arena: self, ops, next: 0, end: 0, len, in_group }.collect()
    }

    /// The tree that an operation other than INPUT and CLOSE makes; a group
    /// takes its contents from the operations that follow.
    fn made(&mut self, op: &VandrelOp, ops: &mut slice::Iter<'_, VandrelOp>) -> TokenTree {
        let span = self.span(op.span);
        match op.kind {
            OP_OPEN => {
                let delimiter = match DELIMITERS.get(op.delimiter as usize) {
                    Some(delimiter) => *delimiter,
                    None => broken("returned an unknown delimiter"),
                };
                let mut group = Group::new(delimiter, self.stream(ops, op.len, true));
                group.set_span(span);
                TokenTree::Group(group)
            }
            // SAFETY: the text lives until the output is freed.
            OP_IDENT => TokenTree::Ident(Ident::new(unsafe { text_of(op.text, op.len) }, span)),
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

/// The trees of one stream of the output, made from the operations while
/// the stream is collected: the top level up to the last operation, a group
/// up to its CLOSE. A group's own stream is collected by a nested `Trees`,
/// so the nesting here is that of the groups the C++ logic made (which its
/// serializer walks recursively too). Input trees go back as the very trees
/// received, so their spans and hygiene stay exact.
struct Trees<'a, 'o> {
    arena: &'a mut Arena,
    ops: &'a mut slice::Iter<'o, VandrelOp>,
    /// The handles of the input run under way, `next..end`.
    next: usize,
    end: usize,
    /// How many trees are still to come, as the operations say.
    len: usize,
    in_group: bool,
}

impl Iterator for Trees<'_, '_> {
    type Item = TokenTree;

    /// The next tree. Once it has said `None`, it is not asked again: a
    /// group's `Trees` would read on into the operations after its CLOSE.
    fn next(&mut self) -> Option<TokenTree> {
        self.len = self.len.saturating_sub(1);
        loop {
            if self.next < self.end {
                let slot = &mut self.arena.slots[self.next];
                self.next += 1;
                return Some(slot.tree.take().unwrap_or_else(|| broken("returned a token twice")));
            }
            let op = match self.ops.next() {
                Some(op) if op.kind != OP_CLOSE => op,
                // The operations end with the top level; a CLOSE ends a group.
                end if end.is_some() == self.in_group => return None,
                _ => broken("did not close exactly the groups it opened"),
            };
            if op.kind != OP_INPUT {
                return Some(self.arena.made(op, self.ops));
            }
            let start = op.handle as usize;
            self.end = match start.checked_add(op.len) {
                Some(end) if end <= self.arena.slots.len() && op.flags == FLAG_LAST_USE => end,
                _ => broken("returned an unknown token, a token for more than one use, or one with a new span"),
            };
            self.next = start;
        }
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.len, None)
    }
}

/// Append-only bytes that never move once written, so that what the store
/// hands out stays valid as long as it lives. Bytes go to the end of the
/// current chunk in runs; when a run outgrows the chunk, a larger chunk
/// begins and takes along only that run, which nobody has seen yet.
struct Chunks {
    current: Vec<u8>,
    /// Where the run being written begins in `current`.
    start: usize,
    full: Vec<Vec<u8>>,
}

impl Chunks {
    fn with_capacity(capacity: usize) -> Chunks {
        Chunks { current: Vec::with_capacity(capacity), start: 0, full: Vec::new() }
    }

    /// Makes room for `more` bytes in the current run.
    #[inline]
    fn reserve(&mut self, more: usize) {
        if self.current.capacity() - self.current.len() < more {
            self.grow(more);
        }
    }

    #[cold]
    fn grow(&mut self, more: usize) {
        let run = self.current.len() - self.start;
        let capacity = self.current.capacity().saturating_mul(2).max(run.saturating_add(more));
        let mut chunk = Vec::with_capacity(capacity);
        chunk.extend_from_slice(&self.current[self.start..]);
        self.current.truncate(self.start);
        self.full.push(mem::replace(&mut self.current, chunk));
        self.start = 0;
    }

    #[inline]
    fn extend(&mut self, bytes: &[u8]) {
        self.reserve(bytes.len());
        self.current.extend_from_slice(bytes);
    }

    /// Ends the run being written and returns where it lies.
    fn finish(&mut self) -> (*const u8, usize) {
        let run = &self.current[self.start..];
        self.start = self.current.len();
        (run.as_ptr(), run.len())
    }
}

impl fmt::Write for Chunks {
    fn write_str(&mut self, text: &str) -> fmt::Result {
        self.extend(text.as_bytes());
        Ok(())
    }
}

/// The description of `tree` (the bytes of its `VandrelTree`) and its span.
#[inline]
fn describe(tree: &TokenTree) -> ([u8; 4], Span) {
    // The description is built as one word (kind, delimiter, spacing, ch
    // from the low byte up), which the compiler stores at once.
    let (word, span) = match tree {
        TokenTree::Group(group) => {
            let delimiter = match group.delimiter() {
                Delimiter::Parenthesis => DELIM_PARENTHESIS,
                Delimiter::Brace => DELIM_BRACE,
                Delimiter::Bracket => DELIM_BRACKET,
                Delimiter::None => DELIM_NONE,
            };
            (TREE_GROUP as u32 | (delimiter as u32) << 8, group.span())
        }
        TokenTree::Ident(ident) => (TREE_IDENT as u32, ident.span()),
        TokenTree::Punct(punct) => {
            let spacing = match punct.spacing() {
                Spacing::Joint => SPACING_JOINT,
                Spacing::Alone => SPACING_ALONE,
            };
            // Punctuation characters are ASCII.
            let word = TREE_PUNCT as u32 | (spacing as u32) << 16 | (punct.as_char() as u8 as u32) << 24;
            (word, punct.span())
        }
        TokenTree::Literal(literal) => (TREE_LITERAL as u32, literal.span()),
    };
    (word.to_le_bytes(), span)
}

// ---- Callbacks: they never unwind into C++ ----

extern "C" fn host_text(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    answer(ctx, |arena| {
        let (text, text_len) = arena.text(handle);
        // SAFETY: the C++ side passes valid places for the answer.
        unsafe {
            *ptr = text;
            *len = text_len;
        }
    })
}

extern "C" fn host_contents(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    answer(ctx, |arena| {
        let trees = arena.contents(handle);
        // SAFETY: as in `host_text`.
        unsafe { *out = trees };
    })
}

/// Does a callback's work on the arena of the running call, and says
/// whether it answered (0) or not (1). A panic, such as a question the
/// protocol does not allow, is a failed callback, after which the call fails
/// and the arena is not read again, whatever the panic left half written.
#[inline]
fn answer(ctx: *mut c_void, work: impl FnOnce(&mut Arena)) -> c_int {
    // SAFETY: `ctx` is the arena of the running call (see `vandrel`), which
    // nothing else touches while a callback runs.
    let arena = unsafe { &mut *(ctx as *mut Arena) };
    catch_unwind(AssertUnwindSafe(|| work(arena))).is_err() as c_int
}
