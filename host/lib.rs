//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.

extern crate proc_macro;

use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::fmt::{self, Write as _};
use std::ops::Range;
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
    let host = VandrelHost { ctx: &mut arena as *mut Arena as *mut c_void, text: host_text, contents: host_contents };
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
    match output.failure() {
        Some(failure) => {
            let failure = failure.to_string();
            drop(output);
            panic!("{}", failure);
        }
        None => arena.replay(output.ops(), output.0.trees),
    }
}

// ---- The C ABI (host/vandrel_abi.h) ----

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
const OP_LITERAL: u8 = 6;

const FLAG_LAST_USE: u8 = 1;
const FLAG_RESPAN: u8 = 2;

#[repr(C)]
#[derive(Clone, Copy)]
struct VandrelTree {
    kind: u8,
    delimiter: u8,
    spacing: u8,
    ch: u8,
}

#[repr(C)]
struct VandrelTrees {
    trees: *const VandrelTree,
    len: usize,
    first: u32,
}

#[repr(C)]
struct VandrelHost {
    ctx: *mut c_void,
    text: extern "C" fn(*mut c_void, u32, *mut *const c_char, *mut usize) -> c_int,
    contents: extern "C" fn(*mut c_void, u32, *mut VandrelTrees) -> c_int,
}

#[repr(C)]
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

/// The answer of one call; released when dropped, also on a panic.
struct Output(VandrelOutput);

impl Output {
    fn failure(&self) -> Option<&str> {
        if self.0.failure.is_null() {
            return None;
        }
        // SAFETY: the C++ side keeps `failure_len` bytes alive until freed.
        Some(unsafe { text_of(self.0.failure, self.0.failure_len) })
    }

    fn ops(&self) -> &[VandrelOp] {
        if self.0.ops.is_null() {
            return &[];
        }
        // SAFETY: `len` operations, alive until freed.
        unsafe { slice::from_raw_parts(self.0.ops, self.0.len) }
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
    if len == 0 {
        return "";
    }
    let bytes = slice::from_raw_parts(ptr as *const u8, len);
    if bytes.is_ascii() {
        // The usual case, and a cheaper test than the full one.
        return str::from_utf8_unchecked(bytes);
    }
    str::from_utf8(bytes).unwrap_or_else(|_| panic!("vandrel: the C++ side returned text that is not UTF-8"))
}

// ---- The arena of input trees ----

/// One tree handed to the C++ side; its handle is its index in the arena.
struct Slot {
    /// `None` once the tree went back to the compiler for the last time.
    tree: Option<TokenTree>,
    /// The span it was received with, which later operations may refer to
    /// also after the tree is gone.
    span: Span,
}

impl Slot {
    /// The tree for the output: moved out on its last use, cloned before.
    #[inline]
    fn give(&mut self, last_use: bool) -> TokenTree {
        let tree = if last_use { self.tree.take() } else { self.tree.clone() };
        tree.unwrap_or_else(|| after_last_use())
    }
}

#[cold]
fn after_last_use() -> ! {
    panic!("vandrel: the C++ side returned a token after its last use")
}

#[cold]
fn unknown_token() -> ! {
    panic!("vandrel: the C++ side returned an unknown token")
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

const _: () = assert!(mem::size_of::<VandrelTree>() == 4 && mem::align_of::<VandrelTree>() == 1);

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
    fn adopt(&mut self, mut trees: token_stream::IntoIter) -> VandrelTrees {
        // The arena was made with room for the usual call; beyond that, the
        // tables grow as trees come.
        let first = self.handles();
        loop {
            let tree = trees.next();
            let (description, span) = match &tree {
                Some(tree) => describe(tree),
                None => break,
            };
            self.bytes.extend(&description);
            self.slots.push(Slot { tree, span });
        }
        self.handles(); // checks that every handle fits
        let (bytes, len) = self.bytes.finish();
        VandrelTrees { trees: bytes as *const VandrelTree, len: len / mem::size_of::<VandrelTree>(), first }
    }

    fn handles(&self) -> u32 {
        u32::try_from(self.slots.len()).unwrap_or_else(|_| panic!("vandrel: too many tokens"))
    }

    /// Writes the tree's written form for the C++ side; asked twice, it
    /// writes it twice.
    fn text(&mut self, handle: u32) -> Option<(*const c_char, usize)> {
        let written = match self.slots.get(handle as usize)? {
            Slot { tree: Some(TokenTree::Ident(ident)), .. } => write!(self.bytes, "{}", *ident),
            Slot { tree: Some(TokenTree::Literal(literal)), .. } => write!(self.bytes, "{}", *literal),
            _ => return None,
        };
        let (text, len) = self.bytes.finish();
        written.ok()?;
        Some((text as *const c_char, len))
    }

    fn contents(&mut self, handle: u32) -> Option<VandrelTrees> {
        let stream = match self.slots.get(handle as usize)? {
            Slot { tree: Some(TokenTree::Group(group)), .. } => group.stream(),
            _ => return None,
        };
        Some(self.adopt(stream.into_iter()))
    }

    fn span(&mut self, reference: u32) -> Span {
        if reference == SPAN_CALL_SITE {
            return *self.call_site.get_or_insert_with(Span::call_site);
        }
        match self.slots.get((reference - 1) as usize) {
            Some(slot) => slot.span,
            None => panic!("vandrel: the C++ side referred to the span of an unknown token"),
        }
    }

    /// Builds the output stream from the operations, `trees` of them at
    /// the top level (a size hint only).
    fn replay(&mut self, ops: &[VandrelOp], trees: usize) -> TokenStream {
        let mut ops = ops.iter();
        Trees::new(self, &mut ops, trees, false).collect()
    }
}

/// The trees of one stream of the output, made from the operations while
/// the stream is collected: the top level up to the last operation, a group
/// up to its CLOSE. A group's own stream is collected by a nested `Trees`,
/// so the nesting here is that of the groups the C++ logic made (which its
/// serializer walks recursively too); input trees go back whole.
struct Trees<'a, 'o> {
    arena: &'a mut Arena,
    ops: &'a mut slice::Iter<'o, VandrelOp>,
    /// The handles of an input run still to go.
    run: Range<usize>,
    /// Whether they go for the last time (moved) or not (cloned).
    run_moves: bool,
    /// How many trees are still to come, as the operations say.
    len: usize,
    in_group: bool,
    done: bool,
}

impl<'a, 'o> Trees<'a, 'o> {
    fn new(arena: &'a mut Arena, ops: &'a mut slice::Iter<'o, VandrelOp>, len: usize, in_group: bool) -> Self {
        Trees { arena, ops, run: 0..0, run_moves: false, len, in_group, done: false }
    }

    /// The next operation of this stream, or `None` at its end.
    #[inline]
    fn next_op(&mut self) -> Option<&'o VandrelOp> {
        if self.done {
            return None;
        }
        match self.ops.next() {
            Some(op) if op.kind != OP_CLOSE => return Some(op),
            Some(_) if !self.in_group => panic!("vandrel: the C++ side closed a group it did not open"),
            None if self.in_group => panic!("vandrel: the C++ side left a group open"),
            _ => {}
        }
        self.done = true;
        None
    }

    /// The next tree of the input run under way, if any.
    #[inline]
    fn run_next(&mut self) -> Option<TokenTree> {
        let handle = self.run.next()?;
        match self.arena.slots.get_mut(handle) {
            Some(slot) => Some(slot.give(self.run_moves)),
            None => unknown_token(),
        }
    }

    /// The handles of the input run of `op`, whether they go back for the
    /// last time, and the span to give the tree when it is respanned (then
    /// it is the only one). A tree otherwise goes back as received.
    fn input(&mut self, op: &VandrelOp) -> (Range<usize>, bool, Option<Span>) {
        let start = op.handle as usize;
        let end = match start.checked_add(op.len) {
            Some(end) if end <= self.arena.slots.len() => end,
            _ => unknown_token(),
        };
        if op.len == 0 {
            panic!("vandrel: the C++ side returned an empty run of tokens");
        }
        let respan = if op.flags & FLAG_RESPAN == 0 {
            None
        } else if op.len == 1 {
            Some(self.arena.span(op.span))
        } else {
            panic!("vandrel: the C++ side respanned a run of tokens");
        };
        (start..end, op.flags & FLAG_LAST_USE != 0, respan)
    }

    /// The tree of a respanned input.
    fn respanned(&mut self, handle: usize, last_use: bool, span: Span) -> TokenTree {
        let mut tree = self.arena.slots[handle].give(last_use);
        tree.set_span(span);
        tree
    }

    /// The tree that an operation other than INPUT and CLOSE makes.
    fn made(&mut self, op: &VandrelOp) -> TokenTree {
        match op.kind {
            OP_OPEN => {
                let span = self.arena.span(op.span);
                let delimiter = delimiter(op.delimiter);
                let mut group = Group::new(delimiter, Trees::new(self.arena, self.ops, op.len, true).collect());
                group.set_span(span);
                TokenTree::Group(group)
            }
            OP_IDENT => {
                // SAFETY: the text lives until the output is freed.
                let text = unsafe { text_of(op.text, op.len) };
                let span = self.arena.span(op.span);
                TokenTree::Ident(match text.strip_prefix("r#") {
                    Some(raw) => Ident::new_raw(raw, span),
                    None => Ident::new(text, span),
                })
            }
            OP_PUNCT => {
                let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(op.ch as char, spacing);
                punct.set_span(self.arena.span(op.span));
                TokenTree::Punct(punct)
            }
            OP_STRING | OP_LITERAL => {
                // SAFETY: as above.
                let text = unsafe { text_of(op.text, op.len) };
                let mut literal = if op.kind == OP_STRING {
                    Literal::string(text)
                } else {
                    text.parse::<Literal>()
                        .unwrap_or_else(|_| panic!("vandrel: the C++ side described an invalid literal `{}`", text))
                };
                literal.set_span(self.arena.span(op.span));
                TokenTree::Literal(literal)
            }
            other => panic!("vandrel: the C++ side returned an unknown operation {}", other),
        }
    }
}

/// What the next operation of a stream brings: one tree, or a run of input
/// trees by handle, and whether they go back for the last time.
enum Step {
    Tree(TokenTree),
    Run(Range<usize>, bool),
}

impl Trees<'_, '_> {
    /// Decodes the next operation of this stream, or `None` at its end.
    #[inline]
    fn step(&mut self) -> Option<Step> {
        let op = self.next_op()?;
        if op.kind != OP_INPUT {
            return Some(Step::Tree(self.made(op)));
        }
        let (run, last_use, respan) = self.input(op);
        Some(match respan {
            Some(span) => Step::Tree(self.respanned(run.start, last_use, span)),
            None => Step::Run(run, last_use),
        })
    }
}

impl Iterator for Trees<'_, '_> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        let tree = loop {
            if let Some(tree) = self.run_next() {
                break tree;
            }
            match self.step()? {
                Step::Tree(tree) => break tree,
                Step::Run(run, last_use) => {
                    self.run = run;
                    self.run_moves = last_use;
                }
            }
        };
        self.len = self.len.saturating_sub(1);
        Some(tree)
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.len, None)
    }

    /// The same trees as `next` gives, handed on as each is made; this is
    /// how a stream is collected, and a run goes over in one loop.
    fn fold<B, F: FnMut(B, TokenTree) -> B>(mut self, init: B, mut f: F) -> B {
        let mut acc = init;
        while let Some(tree) = self.run_next() {
            acc = f(acc, tree);
        }
        while let Some(step) = self.step() {
            match step {
                Step::Tree(tree) => acc = f(acc, tree),
                Step::Run(run, last_use) => {
                    for slot in &mut self.arena.slots[run] {
                        acc = f(acc, slot.give(last_use));
                    }
                }
            }
        }
        acc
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
        let done = mem::replace(&mut self.current, chunk);
        if done.capacity() != 0 {
            self.full.push(done);
        }
        self.start = 0;
    }

    #[inline]
    fn extend(&mut self, bytes: &[u8]) {
        self.reserve(bytes.len());
        self.current.extend_from_slice(bytes);
    }

    /// Drops the run being written, which a panic cut short.
    fn abandon(&mut self) {
        self.current.truncate(self.start);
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

fn delimiter(code: u8) -> Delimiter {
    match code {
        DELIM_PARENTHESIS => Delimiter::Parenthesis,
        DELIM_BRACE => Delimiter::Brace,
        DELIM_BRACKET => Delimiter::Bracket,
        DELIM_NONE => Delimiter::None,
        other => panic!("vandrel: the C++ side returned an unknown delimiter {}", other),
    }
}

// ---- Callbacks: they never unwind into C++ ----

extern "C" fn host_text(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    match answer(ctx, |arena| arena.text(handle)) {
        Some((text, text_len)) => {
            // SAFETY: the C++ side passes valid places for the answer.
            unsafe {
                *ptr = text;
                *len = text_len;
            }
            0
        }
        None => 1,
    }
}

extern "C" fn host_contents(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    match answer(ctx, |arena| arena.contents(handle)) {
        Some(trees) => {
            // SAFETY: as in `host_text`.
            unsafe { *out = trees };
            0
        }
        None => 1,
    }
}

/// Does a callback's work on the arena of the running call. A panic makes
/// it `None`, and what the work had begun to write is dropped, so that a
/// later answer does not carry it.
#[inline]
fn answer<T>(ctx: *mut c_void, work: impl FnOnce(&mut Arena) -> Option<T>) -> Option<T> {
    // SAFETY: `ctx` is the arena of the running call (see `vandrel`), which
    // nothing else touches while a callback runs.
    let arena = unsafe { &mut *(ctx as *mut Arena) };
    match catch_unwind(AssertUnwindSafe(|| work(arena))) {
        Ok(answer) => answer,
        Err(_) => {
            arena.bytes.abandon();
            None
        }
    }
}
