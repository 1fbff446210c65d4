//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.
//!
//! Cargo compiles a procedural macro without optimisation unless its user
//! says otherwise, so this code keeps to plain loops over slices and raw
//! slots: each layer of iterator adapters, option combinators or `Vec`
//! methods would be a call of its own for every tree of every expansion,
//! and with debug assertions on, many of them check their preconditions
//! too. Per tree, the work is one store of the tree and one of its
//! description on the way in, and one copy of it into the output stream on
//! the way out, which is collected straight from the answer. A usual call
//! keeps its trees, their descriptions and the texts it hands out on the
//! stack, and takes nothing from the heap.

extern crate proc_macro;

// The C ABI of vandrel_abi.h as bindgen writes it (scripts/check-abi-mirror.sh
// checks that it is); the structs are `repr(C)` of the header's own types,
// so they have the C layout on every target.
#[allow(dead_code, non_camel_case_types, non_upper_case_globals, clippy::all)]
mod abi;

use abi::{vandrel_expand, vandrel_output_free, VandrelCallbacks, VandrelOp, VandrelOutput, VandrelTree, VandrelTrees};
use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::fmt;
use std::mem::{self, MaybeUninit};
use std::os::raw::{c_char, c_int, c_uint, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::{ptr, str};

/// The attribute to be used with the companion runtime library
/// [`vandrel2`](https://docs.rs/vandrel2).
#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    let (args, item) = (args.into_iter(), item.into_iter());
    // The room of a usual call (see `Call`), which outlives the replay.
    let mut trees = MaybeUninit::<[TokenTree; STACK_TREES]>::uninit();
    let mut words = MaybeUninit::<[u32; STACK_TREES]>::uninit();
    let mut texts = MaybeUninit::<[u8; STACK_TEXTS]>::uninit();
    let mut call =
        Call::new(trees.as_mut_ptr() as *mut TokenTree, words.as_mut_ptr() as *mut u32, texts.as_mut_ptr() as *mut u8);
    let args = call.adopt(args);
    let item = call.adopt(item);
    let (args, item) = (call.run(args), call.run(item));
    let callbacks = VandrelCallbacks {
        ctx: &mut call as *mut Call as *mut c_void,
        text: Some(text_callback),
        contents: Some(contents_callback),
    };
    let mut raw = VandrelOutput {
        ops: ptr::null(),
        len: 0,
        trees: 0,
        failure: ptr::null(),
        failure_len: 0,
        owner: ptr::null_mut(),
    };
    // SAFETY: `callbacks.ctx` points at `call`, which outlives the call and
    // is touched only through the callbacks until it returns; `args` and
    // `item` describe trees that `call` keeps.
    unsafe { vandrel_expand(&callbacks, args, item, &mut raw) };
    let output = Output(raw);
    if let Some(what) = call.refused {
        broken(what);
    }
    if output.0.ops.is_null() {
        output.fail();
    }
    let top = output.0.trees;
    let mut replay = Replay::new(call, output);
    Stream::new(&mut replay, top, false).collect()
}

// ---- The C ABI (host/boundary/abi.rs, from vandrel_abi.h) ----
//
// This side takes what the logic writes: input runs, each tree going back
// once and as it came; groups; plain identifiers; puncts; and string
// literals. Any other answer is refused as the C++ side breaking the
// protocol.

// The header's codes are compared with the byte fields of its structs
// widened to the enums' type, so that a code that fits no byte is never
// seen; a code written into a byte is checked to fit as the crate compiles
// (see `field`).
use abi::{
    VANDREL_DELIM_BRACE, VANDREL_DELIM_BRACKET, VANDREL_DELIM_NONE, VANDREL_DELIM_PARENTHESIS, VANDREL_OP_CLOSE,
    VANDREL_OP_IDENT, VANDREL_OP_INPUT, VANDREL_OP_OPEN, VANDREL_OP_PUNCT, VANDREL_OP_STRING, VANDREL_SPACING_ALONE,
    VANDREL_SPACING_JOINT, VANDREL_SPAN_CALL_SITE, VANDREL_TREE_GROUP, VANDREL_TREE_IDENT, VANDREL_TREE_LITERAL,
    VANDREL_TREE_PUNCT,
};

/// The answer of one call; released when dropped, also on a panic, unless
/// the replay released it first.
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
        // Freeing leaves it empty, and `vandrel_expand` never does: an empty
        // one was freed already (see `Replay::release`).
        let out = &mut self.0;
        if out.ops.is_null() && out.failure.is_null() && out.owner.is_null() {
            return;
        }
        // SAFETY: filled by `vandrel_expand`, and freed once.
        unsafe { vandrel_output_free(out) }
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

/// The delimiters, by their codes (`VANDREL_DELIM_*`).
const DELIMITERS: [Delimiter; 4] = {
    let mut delimiters = [Delimiter::None; 4];
    delimiters[VANDREL_DELIM_PARENTHESIS as usize] = Delimiter::Parenthesis;
    delimiters[VANDREL_DELIM_BRACE as usize] = Delimiter::Brace;
    delimiters[VANDREL_DELIM_BRACKET as usize] = Delimiter::Bracket;
    delimiters[VANDREL_DELIM_NONE as usize] = Delimiter::None;
    delimiters
};

/// How many trees (and descriptions) a call keeps on the stack: the item
/// and attributes of a usual function, with room to spare.
const STACK_TREES: usize = 64;
/// How many bytes of texts a call keeps on the stack: the identifiers the
/// logic reads of a usual function are a few words.
const STACK_TEXTS: usize = 256;
/// The size of a block of texts on the heap (see `Call::text`).
const TEXTS_ROOM: usize = 4096;
/// The most trees a segment of the table takes beyond the run that opens
/// it (see `Call::new_segment`).
const SEGMENT_TREES: usize = 1 << 16;

/// Every tree handed to the C++ side, under its handle, with the
/// descriptions and texts the C++ side reads.
///
/// The trees lie in segments, each a block of room that never moves, so
/// that the table never grows by copying: the first on the stack, the
/// others from the heap, sized for the run that opens them. Handles number
/// the trees of all segments one after another, and a run of adopted trees
/// always lies in one segment. The C++ side reads the descriptions of a run
/// as it gets them, so one buffer of them serves every run; it keeps the
/// texts, which stay where they are until the call ends.
///
/// The trees are never dropped from the table: an input tree goes back by a
/// copy of its bytes, after which its slot is a stale copy, and the trees
/// that never go back (the arguments, the trees inside an attribute that
/// the C++ side opened) are left to the compiler, which frees every handle
/// of a call when the call ends. Dropping each would cost a call for every
/// tree, for nothing.
struct Call {
    /// The segment that new runs go into, the last.
    seg: Segment,
    /// Each a `VandrelTree` as one word (see `IDENT_WORD`): room for
    /// `words_cap`, of which the first `words_len` are written.
    words: *mut u32,
    words_len: usize,
    words_cap: usize,
    /// The stack's room of descriptions.
    stack_words: *mut u32,
    /// Where the next text goes, and the room left there (see `Call::text`).
    text_at: *mut u8,
    text_left: usize,
    /// What the call took from the heap, once the stack's room ran out.
    spill: Option<Box<Spill>>,
    /// The question the protocol does not allow, if the C++ side asked it.
    refused: Option<&'static str>,
}

/// The trees with handles `start..start + len`, in room for `cap`.
struct Segment {
    start: usize,
    trees: *mut TokenTree,
    len: usize,
    cap: usize,
}

/// The heap's part of a call.
struct Spill {
    /// The segments before `Call::seg`, in the order of their handles.
    segments: Vec<Segment>,
    /// The room of the segments and the texts on the heap (see
    /// `Call::block`).
    blocks: Vec<Vec<u64>>,
    /// The room of the descriptions, once the stack's ran out (see
    /// `Call::block`).
    words: Vec<u64>,
}

/// Text written into the room at `at`: a text that does not fit fails the
/// write, so that the room never moves.
struct Room {
    at: *mut u8,
    left: usize,
}

impl fmt::Write for Room {
    fn write_str(&mut self, text: &str) -> fmt::Result {
        let len = text.len();
        if len > self.left {
            return Err(fmt::Error);
        }
        // SAFETY: `len` bytes of room are left at `at`.
        unsafe { ptr::copy_nonoverlapping(text.as_ptr(), self.at, len) };
        self.at = self.at.wrapping_add(len);
        self.left -= len;
        Ok(())
    }
}

/// A run of adopted trees: where its descriptions start, how many there
/// are, and the handle of the first.
struct Run {
    start: usize,
    len: usize,
    first: u32,
}

// A description is four bytes (`VandrelTree`), which the table stores as
// one word: a constant for each kind, into which a group's delimiter or a
// punct's spacing and character go. The word of a group or a punct is read
// from a table by the value the enum gives its delimiter or spacing, where
// a `match` would cost a branch and a store of its own for every tree.
// The blocks of trees on the heap are vectors of `u64` (see `Call::block`),
// aligned for them.
const _: () = assert!(
    mem::size_of::<VandrelTree>() == 4
        && mem::align_of::<VandrelTree>() <= mem::align_of::<u32>()
        && mem::align_of::<TokenTree>() <= mem::align_of::<u64>()
);

/// Code `value` in the place of field `field` (0 to 3) of a description's
/// word, as a byte.
const fn field(value: c_uint, field: u32) -> u32 {
    assert!(value <= 0xff, "a code of the header is no byte");
    let shift = if cfg!(target_endian = "little") { 8 * field } else { 24 - 8 * field };
    value << shift
}

const IDENT_WORD: u32 = field(VANDREL_TREE_IDENT, 0);
const LITERAL_WORD: u32 = field(VANDREL_TREE_LITERAL, 0);
const CH_SHIFT: u32 = field(1, 3).trailing_zeros();

/// A group's word, by the value of its delimiter.
const GROUP_WORDS: [u32; 4] = {
    let mut words = [0; 4];
    let mut code = 0;
    while code < DELIMITERS.len() {
        words[DELIMITERS[code] as usize] = field(VANDREL_TREE_GROUP, 0) | field(code as c_uint, 1);
        code += 1;
    }
    words
};

/// A punct's word without its character, by the value of its spacing.
const PUNCT_WORDS: [u32; 2] = {
    let mut words = [0; 2];
    words[Spacing::Joint as usize] = field(VANDREL_TREE_PUNCT, 0) | field(VANDREL_SPACING_JOINT, 2);
    words[Spacing::Alone as usize] = field(VANDREL_TREE_PUNCT, 0) | field(VANDREL_SPACING_ALONE, 2);
    words
};

impl Call {
    /// A call whose room starts on the stack: `STACK_TREES` trees and
    /// descriptions, and `STACK_TEXTS` bytes of texts, which outlive it.
    fn new(trees: *mut TokenTree, words: *mut u32, texts: *mut u8) -> Call {
        Call {
            seg: Segment { start: 0, trees, len: 0, cap: STACK_TREES },
            words,
            words_len: 0,
            words_cap: STACK_TREES,
            stack_words: words,
            text_at: texts,
            text_left: STACK_TEXTS,
            spill: None,
            refused: None,
        }
    }

    /// Room for `bytes` bytes from the heap, for trees or texts, which
    /// stays where it is until the call is released. The room of a vector
    /// of `u64`, which holds none: dropping it frees the room and drops
    /// nothing, and one type of vector serves trees, descriptions and texts
    /// alike.
    fn block(&mut self, bytes: usize) -> *mut u8 {
        let mut block: Vec<u64> = Vec::with_capacity(bytes / mem::size_of::<u64>() + 1);
        let at = block.as_mut_ptr() as *mut u8;
        self.spill().blocks.push(block);
        at
    }

    fn spill(&mut self) -> &mut Spill {
        self.spill
            .get_or_insert_with(|| Box::new(Spill { segments: Vec::new(), blocks: Vec::new(), words: Vec::new() }))
    }

    /// Takes the trees of `stream` under new handles and describes them, in
    /// one loop that writes each tree and its description straight into
    /// room sized from the stream's size hint.
    ///
    /// The loop is written for the unoptimised build, where every value a
    /// statement makes goes through the stack: a description is one word,
    /// a constant or a constant with a field or two put in, stored once.
    fn adopt(&mut self, mut stream: token_stream::IntoIter) -> Run {
        let start = self.words_len;
        let mut len = 0;
        loop {
            // One more than the hint, so that the room outlasts the stream
            // and its end is seen without growing again.
            let room = stream.size_hint().0.saturating_add(1);
            if self.seg.cap - self.seg.len < room {
                self.new_segment(room, len);
            }
            if self.words_cap - self.words_len < room {
                self.grow_words(room);
            }
            // SAFETY: each has room for `room` more past its length.
            let (tree_at, word_at) = unsafe { (self.seg.trees.add(self.seg.len), self.words.add(self.words_len)) };
            let mut n = 0;
            let mut ended = false;
            while n < room {
                match stream.next() {
                    Some(tree) => {
                        let word = match &tree {
                            TokenTree::Group(group) => GROUP_WORDS[group.delimiter() as usize],
                            TokenTree::Ident(_) => IDENT_WORD,
                            // Punctuation characters are ASCII.
                            TokenTree::Punct(punct) => {
                                PUNCT_WORDS[punct.spacing() as usize] | (punct.as_char() as u8 as u32) << CH_SHIFT
                            }
                            TokenTree::Literal(_) => LITERAL_WORD,
                        };
                        // SAFETY: slot `n` of the room of each, which holds
                        // nothing to drop. Unoptimised, these writes cost
                        // less than a store into a slice of `MaybeUninit`.
                        unsafe {
                            word_at.add(n).write(word);
                            tree_at.add(n).write(tree);
                        }
                    }
                    None => {
                        ended = true;
                        break;
                    }
                }
                n = n.wrapping_add(1);
            }
            self.seg.len += n;
            self.words_len += n;
            len += n;
            if ended {
                break;
            }
        }
        // A handle past those a `u32` numbers is handed over as the last,
        // which the C++ side refuses (it fails the call): so does a run
        // that outgrows them.
        let first = self.seg.start + self.seg.len - len;
        let first = if first < u32::MAX as usize { first as u32 } else { u32::MAX };
        Run { start, len, first }
    }

    /// Opens a segment with room for `room` trees past the `len` trees of
    /// the run under way, which move into it, so that a run lies in one
    /// segment. Beside the run, a segment takes about as many trees as the
    /// call holds, up to `SEGMENT_TREES`: the segments stay few, and the
    /// room that a call leaves unused stays small beside what it holds.
    #[cold]
    #[inline(never)]
    fn new_segment(&mut self, room: usize, len: usize) {
        let kept = self.seg.len - len;
        let held = self.seg.start + kept;
        let extra = if held < SEGMENT_TREES { held } else { SEGMENT_TREES };
        let cap = room.saturating_add(len).saturating_add(extra);
        let trees = self.block(cap.saturating_mul(mem::size_of::<TokenTree>())) as *mut TokenTree;
        // SAFETY: the run's trees are the last `len` of the segment, and
        // the new room holds at least as many; they move, the old slots
        // being forgotten.
        unsafe { ptr::copy_nonoverlapping(self.seg.trees.add(kept), trees, len) };
        let old = Segment { start: self.seg.start, trees: self.seg.trees, len: kept, cap: self.seg.cap };
        self.seg = Segment { start: held, trees, len, cap };
        if old.len != 0 {
            self.spill().segments.push(old);
        }
    }

    /// Room for `room` more descriptions: they move, which only the run
    /// under way and those not yet handed over notice.
    #[cold]
    #[inline(never)]
    fn grow_words(&mut self, room: usize) {
        let cap = self.words_len.saturating_add(room).max(self.words_cap.saturating_mul(2));
        let mut block: Vec<u64> = Vec::with_capacity(cap / 2 + 1);
        let words = block.as_mut_ptr() as *mut u32;
        // SAFETY: the new room holds the descriptions written so far.
        unsafe { ptr::copy_nonoverlapping(self.words, words, self.words_len) };
        self.words = words;
        self.words_cap = cap;
        self.spill().words = block;
    }

    /// What the C++ side is handed of a run; valid until the descriptions
    /// change.
    fn run(&self, run: Run) -> VandrelTrees {
        VandrelTrees { trees: self.words.wrapping_add(run.start) as *const VandrelTree, len: run.len, first: run.first }
    }

    /// How many handles the call has given.
    fn handles(&self) -> usize {
        self.seg.start + self.seg.len
    }

    /// The segment before the last that holds `handle`, which is below
    /// the last segment's start.
    #[inline(never)]
    fn segment(&self, handle: usize) -> &Segment {
        let segments = match &self.spill {
            Some(spill) => &spill.segments[..],
            None => &[],
        };
        // The last segment that starts at or below the handle.
        let (mut low, mut high) = (0, segments.len());
        while high - low > 1 {
            let middle = low + (high - low) / 2;
            if segments[middle].start <= handle {
                low = middle;
            } else {
                high = middle;
            }
        }
        &segments[low]
    }

    /// The tree under `handle`, if there is one. The reference outlives
    /// the borrow of the call: the trees do not move while the call runs.
    #[inline(always)]
    fn tree<'a>(&self, handle: u32) -> Option<&'a TokenTree> {
        let handle = handle as usize;
        let seg = &self.seg;
        let seg = if handle >= seg.start {
            if handle - seg.start >= seg.len {
                return None;
            }
            seg
        } else {
            self.segment(handle)
        };
        // SAFETY: a tree of the segment, which stays where it is.
        Some(unsafe { &*seg.trees.add(handle - seg.start) })
    }

    /// The text of an identifier, the only kind whose text the logic reads.
    /// It is written into the room left on the stack or in the last block
    /// of texts when it fits, else into a block of its own: a text never
    /// moves, and a call takes a block from the heap for every few hundred
    /// texts, not for each.
    fn text(&mut self, handle: u32) -> Option<(*const c_char, usize)> {
        let ident = match self.tree(handle) {
            Some(TokenTree::Ident(ident)) => ident,
            _ => return self.refuse("asked for the text of a token that is no identifier"),
        };
        let mut room = Room { at: self.text_at, left: self.text_left };
        // `fmt::write` itself, not `write!`, which would go through a
        // default method instantiated here.
        if let Ok(()) = fmt::write(&mut room, format_args!("{}", ident)) {
            let text = (self.text_at as *const c_char, self.text_left - room.left);
            self.text_at = room.at;
            self.text_left = room.left;
            return Some(text);
        }
        self.text_in_block(ident)
    }

    /// Writes the text into a block of `TEXTS_ROOM` bytes, which the texts
    /// after it share, or into one of its own twice as large as needed at
    /// most when it is longer.
    #[cold]
    #[inline(never)]
    fn text_in_block(&mut self, ident: &Ident) -> Option<(*const c_char, usize)> {
        let mut bytes = TEXTS_ROOM;
        loop {
            let at = self.block(bytes);
            let mut room = Room { at, left: bytes };
            if let Ok(()) = fmt::write(&mut room, format_args!("{}", ident)) {
                if bytes == TEXTS_ROOM {
                    self.text_at = room.at;
                    self.text_left = room.left;
                }
                return Some((at as *const c_char, bytes - room.left));
            }
            // Too small: the block goes, with what of the text it took.
            self.spill().blocks.pop();
            bytes = bytes.saturating_mul(2);
        }
    }

    fn contents(&mut self, handle: u32) -> Option<VandrelTrees> {
        let stream = match self.tree(handle) {
            Some(TokenTree::Group(group)) => group.stream(),
            _ => return self.refuse("asked for the contents of a token that is no group"),
        };
        self.words_len = 0;
        if self.words_cap != STACK_TREES {
            // The descriptions of the arguments and the item are read: the
            // runs of contents, mostly short, go back to the stack.
            self.words = self.stack_words;
            self.words_cap = STACK_TREES;
            self.spill().words = Vec::new();
        }
        let run = self.adopt(stream.into_iter());
        Some(self.run(run))
    }

    /// Records a question the protocol does not allow (see the callbacks).
    #[cold]
    fn refuse<T>(&mut self, what: &'static str) -> Option<T> {
        self.refused = Some(what);
        None
    }

    /// The span of an input tree that an operation names (1 + its handle).
    fn span(&self, reference: u32) -> Span {
        match self.tree(reference - 1) {
            Some(tree) => tree.span(),
            None => broken("named the span of an unknown token"),
        }
    }
}

// ---- The output, built straight from the answer ----

/// The replay of an answer: the call's trees, which input runs move out
/// of the table, and the operations, read once in order. The heap's part
/// of the call and the answer are released as the top-level stream has
/// taken its last tree, before the compiler builds that stream: on a huge
/// item, each is about the item's size.
///
/// The loops index slices rather than follow raw pointers: unoptimised,
/// with debug assertions, each read through a raw pointer is checked for
/// alignment, where an index is checked against the length only.
struct Replay {
    call: Call,
    /// The answer, whose texts may point into those the C++ side was
    /// handed (in `call`'s blocks, or on the stack of `vandrel`).
    output: Output,
    /// The operations, alive until `output` is released (then empty), and
    /// the next.
    ops: &'static [VandrelOp],
    at: usize,
    /// Where the runs so far end, while they come in the order of their
    /// handles (they mostly do); once one does not, each run that follows
    /// is checked against every run before it.
    end_of_runs: usize,
    in_order: bool,
    call_site: Span,
    /// The spans that made tokens name, in the order of the operations,
    /// asked of the trees before any of them moves; and the next.
    spans: Vec<Span>,
    next_span: usize,
    /// As many trees as any stream can hold: a bound on the counts the
    /// operations give.
    most: usize,
}

/// Where the replay puts the trees of a stream.
trait Sink {
    /// A made tree.
    fn tree(&mut self, tree: TokenTree);
    /// The input trees with handles `from..to`, each to be moved out of the
    /// table once.
    fn input(&mut self, replay: &Replay, from: usize, to: usize);
}

impl Replay {
    fn new(call: Call, output: Output) -> Replay {
        // SAFETY: `len` operations, alive until `output` is released.
        let ops: &'static [VandrelOp] = unsafe { &*ptr::slice_from_raw_parts(output.0.ops, output.0.len) };
        let len = ops.len();
        // The spans that made tokens name; the rest of the answer is
        // checked as it is replayed.
        let mut spans = Vec::new();
        let mut at = 0;
        while at < len {
            let op = &ops[at];
            at = at.wrapping_add(1);
            if op.span != VANDREL_SPAN_CALL_SITE
                && op.kind as c_uint != VANDREL_OP_INPUT
                && op.kind as c_uint != VANDREL_OP_CLOSE
            {
                spans.push(call.span(op.span));
            }
        }
        Replay {
            most: call.handles().saturating_add(len),
            call,
            output,
            ops,
            at: 0,
            end_of_runs: 0,
            in_order: true,
            call_site: Span::call_site(),
            spans,
            next_span: 0,
        }
    }

    /// Replays the next operation of a stream into `sink`, and says whether
    /// there was one: the top level ends after the last operation, a group
    /// at its CLOSE. Anything the protocol does not allow is refused here,
    /// before any tree it names moves.
    fn step<S: Sink>(&mut self, in_group: bool, sink: &mut S) -> bool {
        let at = self.at;
        if at == self.ops.len() {
            if in_group {
                broken("left a group open");
            }
            return false;
        }
        let op = &self.ops[at];
        self.at = at.wrapping_add(1);
        if op.flags != 0 {
            broken("returned an operation with flags set");
        }
        // A made token takes the call site unless it names a span; only a
        // named span is set, the constructors giving the call site.
        let named = op.span != VANDREL_SPAN_CALL_SITE;
        match op.kind as c_uint {
            VANDREL_OP_INPUT => {
                let (from, n) = (op.handle as usize, op.len);
                let to = from.saturating_add(n);
                if n == 0 || to > self.call.seg.start + self.call.seg.len {
                    broken("returned an unknown token");
                }
                if from < self.end_of_runs {
                    self.in_order = false;
                }
                if !self.in_order {
                    check_disjoint(&self.ops[..at], from, to);
                }
                self.end_of_runs = to;
                sink.input(self, from, to);
            }
            VANDREL_OP_CLOSE if in_group => return false,
            VANDREL_OP_CLOSE => broken("closed a group it did not open"),
            VANDREL_OP_OPEN => {
                if op.delimiter as usize >= DELIMITERS.len() {
                    broken("returned a group of an unknown delimiter");
                }
                let delimiter = DELIMITERS[op.delimiter as usize];
                let span = if named { self.named_span() } else { self.call_site };
                let stream = Stream::new(self, op.len, true).collect();
                let mut group = Group::new(delimiter, stream);
                if named {
                    group.set_span(span);
                }
                sink.tree(TokenTree::Group(group));
            }
            VANDREL_OP_IDENT => {
                let span = if named { self.named_span() } else { self.call_site };
                // SAFETY: the text lives until the output is freed.
                sink.tree(TokenTree::Ident(Ident::new(unsafe { text_of(op.text, op.len) }, span)));
            }
            VANDREL_OP_PUNCT => {
                let spacing =
                    if op.spacing as c_uint == VANDREL_SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(op.ch as char, spacing);
                if named {
                    punct.set_span(self.named_span());
                }
                sink.tree(TokenTree::Punct(punct));
            }
            VANDREL_OP_STRING => {
                // SAFETY: as above.
                let mut literal = Literal::string(unsafe { text_of(op.text, op.len) });
                if named {
                    literal.set_span(self.named_span());
                }
                sink.tree(TokenTree::Literal(literal));
            }
            _ => broken("returned an unknown operation"),
        }
        true
    }

    /// The span that the next made token names (see `spans`).
    fn named_span(&mut self) -> Span {
        self.next_span += 1;
        self.spans[self.next_span - 1]
    }

    /// The first of the input trees `from..to`, and how many of them lie
    /// in its segment (at least one).
    #[inline(always)]
    fn trees(&self, from: usize, to: usize) -> (*const TokenTree, usize) {
        let seg = &self.call.seg;
        let seg = if from >= seg.start { seg } else { self.call.segment(from) };
        let end = seg.start + seg.len;
        (seg.trees.wrapping_add(from - seg.start), if to < end { to } else { end } - from)
    }

    /// Releases the heap's part of the call and the answer, once the
    /// top-level stream has every tree.
    fn release(&mut self) {
        self.call.spill = None;
        self.ops = &[];
        // SAFETY: the operations are read no more; freeing empties the
        // output, which its drop then leaves alone.
        unsafe { vandrel_output_free(&mut self.output.0) }
    }
}

/// Fails if an input run of `ops` shares a tree with `from..to`: no tree
/// goes back twice. Only for an answer whose runs are not in the order of
/// their handles, which the logic does not write; quadratic in the runs.
#[cold]
fn check_disjoint(ops: &[VandrelOp], from: usize, to: usize) {
    let mut at = 0;
    while at < ops.len() {
        let op = &ops[at];
        at += 1;
        if op.kind as c_uint == VANDREL_OP_INPUT && from < op.handle as usize + op.len && (op.handle as usize) < to {
            broken("returned a token twice");
        }
    }
}

/// One stream of the answer as an iterator, for `TokenStream`'s
/// `FromIterator` to collect straight from the operations, with no vector
/// of its own: the top level or a group. `for_each`, the only method that
/// `FromIterator` calls, hands each made tree on as the replay makes it and
/// moves each input run in a plain loop.
struct Stream<'a> {
    replay: &'a mut Replay,
    /// How many trees the answer says the stream holds, within the bound
    /// any stream keeps to (see `Replay`), to size it once.
    len: usize,
    in_group: bool,
    /// What `next` has of the stream but has not handed on yet.
    pending: Pending,
    ended: bool,
}

/// The input trees of an operation under way (by handle), and a made tree.
struct Pending {
    from: usize,
    to: usize,
    made: Option<TokenTree>,
}

impl<'a> Stream<'a> {
    fn new(replay: &'a mut Replay, len: usize, in_group: bool) -> Stream<'a> {
        let len = if len < replay.most { len } else { replay.most };
        Stream { replay, len, in_group, pending: Pending { from: 0, to: 0, made: None }, ended: false }
    }

    /// The stream has every tree.
    fn end(&mut self) {
        self.ended = true;
        if !self.in_group {
            self.replay.release();
        }
    }
}

/// `next` takes one operation at a time.
impl Sink for Pending {
    fn tree(&mut self, tree: TokenTree) {
        self.made = Some(tree);
    }

    fn input(&mut self, _: &Replay, from: usize, to: usize) {
        self.from = from;
        self.to = to;
    }
}

/// `for_each` hands every tree to its function.
struct Each<F>(F);

impl<F: FnMut(TokenTree)> Sink for Each<F> {
    #[inline(always)]
    fn tree(&mut self, tree: TokenTree) {
        (self.0)(tree)
    }

    #[inline(always)]
    fn input(&mut self, replay: &Replay, mut from: usize, to: usize) {
        while from != to {
            let (mut tree, n) = replay.trees(from, to);
            from += n;
            let end = tree.wrapping_add(n);
            while tree != end {
                // SAFETY: a tree of a run that `Replay::step` checked, so
                // that each moves out once.
                (self.0)(unsafe { tree.read() });
                tree = tree.wrapping_add(1);
            }
        }
    }
}

impl Iterator for Stream<'_> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        loop {
            let pending = &mut self.pending;
            if pending.from != pending.to {
                let (tree, _) = self.replay.trees(pending.from, pending.to);
                pending.from += 1;
                // SAFETY: as in `Each::input`.
                return Some(unsafe { tree.read() });
            }
            if pending.made.is_some() {
                return pending.made.take();
            }
            if self.ended {
                return None;
            }
            if !self.replay.step(self.in_group, pending) {
                self.end();
            }
        }
    }

    /// The count the answer gives, which the replay does not check: only
    /// the room of the stream follows from it.
    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.len, None)
    }

    fn for_each<F: FnMut(TokenTree)>(mut self, f: F) {
        let mut each = Each(f);
        let pending = &mut self.pending;
        if pending.from != pending.to {
            each.input(self.replay, pending.from, pending.to);
        }
        if let Some(tree) = pending.made.take() {
            each.tree(tree);
        }
        if !self.ended {
            while self.replay.step(self.in_group, &mut each) {}
            self.end();
        }
    }
}

// ---- Callbacks: they never unwind into C++ ----
//
// A question the protocol does not allow is answered as a failed callback
// (1), after which the C++ side makes no further callback and the call
// fails; the entry then reports the question. A panic inside a callback
// (the compiler's bridge failing, say) is caught and answered the same
// way, so the C++ side fails the call and rustc reports it as the macro's
// error; the table it may have left half written is only ever forgotten
// (see `Call`).

extern "C" fn text_callback(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    // SAFETY: `ctx` is the running call (see `vandrel`), which nothing else
    // touches while a callback runs.
    let call = unsafe { &mut *(ctx as *mut Call) };
    guarded(&mut || match call.text(handle) {
        Some((text, text_len)) => {
            // SAFETY: the C++ side passes valid places for the answer.
            unsafe {
                ptr.write(text);
                len.write(text_len);
            }
            0
        }
        None => 1,
    })
}

extern "C" fn contents_callback(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    // SAFETY: as in `text_callback`.
    let call = unsafe { &mut *(ctx as *mut Call) };
    guarded(&mut || match call.contents(handle) {
        Some(trees) => {
            // SAFETY: as in `text_callback`.
            unsafe { out.write(trees) };
            0
        }
        None => 1,
    })
}

/// A callback's work: its answer, or 1 when it panicked. Through a
/// `dyn` function, so that both callbacks share one `catch_unwind`.
// A `match`, not `unwrap_or`, which would be a call of its own unoptimised.
#[allow(clippy::manual_unwrap_or)]
fn guarded(work: &mut dyn FnMut() -> c_int) -> c_int {
    match catch_unwind(AssertUnwindSafe(work)) {
        Ok(code) => code,
        Err(_) => 1,
    }
}
