//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.
//!
//! Cargo compiles a procedural macro without optimisation unless its user
//! says otherwise, so this code keeps to plain loops over slices: each
//! layer of iterator adapters, option combinators or `Vec::push` would be a
//! call of its own for every tree of every expansion. Per tree, the work is
//! one store of the tree and one of its description on the way in, and a
//! copy of whole runs of trees on the way out.

extern crate proc_macro;

// The C ABI of vandrel_abi.h as bindgen writes it (scripts/check-abi-mirror.sh
// checks that it is); the structs are `repr(C)` of the header's own types,
// so they have the C layout on every target.
#[allow(dead_code, non_camel_case_types, non_upper_case_globals, clippy::all)]
mod abi;

use abi::{vandrel_expand, vandrel_output_free, VandrelCallbacks, VandrelOp, VandrelOutput, VandrelTree, VandrelTrees};
use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::mem::MaybeUninit;
use std::os::raw::{c_char, c_int, c_uint, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::{ptr, str};

/// The attribute to be used with the companion runtime library
/// [`vandrel2`](https://docs.rs/vandrel2).
#[proc_macro_attribute]
pub fn vandrel(args: TokenStream, item: TokenStream) -> TokenStream {
    let (args, item) = (args.into_iter(), item.into_iter());
    let mut call = Call::with_capacity(args.size_hint().0.saturating_add(item.size_hint().0));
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
    if output.0.ops.is_null() {
        output.fail();
    }
    // SAFETY: `len` operations, alive until `output` is dropped.
    let ops = unsafe { &*ptr::slice_from_raw_parts(output.0.ops, output.0.len) };
    let spans = call.spans(ops);
    let call_site = Span::call_site();
    let most = call.trees.len().saturating_add(ops.len());
    let mut replay = Replay {
        call: &mut call,
        ops,
        at: 0,
        end_of_runs: 0,
        in_order: true,
        call_site,
        spans: &spans,
        next_span: 0,
        most,
    };
    let trees = replay.stream(output.0.trees, false);
    // What the C++ side and the table held is released before the output
    // stream is built, so that it is never held beside it (on a huge item,
    // each is about the item's size): the C++ side keeps only the
    // operations by then, and every tree that goes back has been moved out
    // of the table.
    drop(output);
    call.release();
    trees.into_iter().collect()
}

// ---- The C ABI (host/boundary/abi.rs, from vandrel_abi.h) ----
//
// This side takes what the logic writes: input runs, each tree going back
// once and as it came; groups; plain identifiers; puncts; and string
// literals. Any other answer is refused as the C++ side breaking the
// protocol.

/// The header's codes as the byte fields of its structs carry them; that
/// each fits a byte is checked as the crate compiles.
macro_rules! byte_codes {
    ($($name:ident = $code:ident;)*) => {
        $(
            const $name: u8 = {
                assert!($code as c_uint <= u8::MAX as c_uint, concat!(stringify!($code), " is no byte"));
                $code as u8
            };
        )*
    };
}

byte_codes! {
    TREE_GROUP = VANDREL_TREE_GROUP;
    TREE_IDENT = VANDREL_TREE_IDENT;
    TREE_PUNCT = VANDREL_TREE_PUNCT;
    TREE_LITERAL = VANDREL_TREE_LITERAL;
    DELIM_PARENTHESIS = VANDREL_DELIM_PARENTHESIS;
    DELIM_BRACE = VANDREL_DELIM_BRACE;
    DELIM_BRACKET = VANDREL_DELIM_BRACKET;
    DELIM_NONE = VANDREL_DELIM_NONE;
    SPACING_JOINT = VANDREL_SPACING_JOINT;
    SPACING_ALONE = VANDREL_SPACING_ALONE;
    OP_INPUT = VANDREL_OP_INPUT;
    OP_OPEN = VANDREL_OP_OPEN;
    OP_CLOSE = VANDREL_OP_CLOSE;
    OP_IDENT = VANDREL_OP_IDENT;
    OP_PUNCT = VANDREL_OP_PUNCT;
    OP_STRING = VANDREL_OP_STRING;
}

use abi::{
    VANDREL_DELIM_BRACE, VANDREL_DELIM_BRACKET, VANDREL_DELIM_NONE, VANDREL_DELIM_PARENTHESIS, VANDREL_OP_CLOSE,
    VANDREL_OP_IDENT, VANDREL_OP_INPUT, VANDREL_OP_OPEN, VANDREL_OP_PUNCT, VANDREL_OP_STRING, VANDREL_SPACING_ALONE,
    VANDREL_SPACING_JOINT, VANDREL_SPAN_CALL_SITE, VANDREL_TREE_GROUP, VANDREL_TREE_IDENT, VANDREL_TREE_LITERAL,
    VANDREL_TREE_PUNCT,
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

/// Every tree handed to the C++ side, under its handle (its index), with
/// the descriptions and texts the C++ side reads. The C++ side reads the
/// descriptions of a run as it gets them, so one table serves every run;
/// it keeps the texts, which stay where they are until the call ends, since
/// a string's buffer does not move when the string does.
///
/// The table of trees is never dropped tree by tree (see `Drop`): an input
/// tree goes back by a copy of its bytes, after which its slot is a stale
/// copy, and the trees that never go back (the arguments, the trees inside
/// an attribute that the C++ side opened) are left to the compiler, which
/// frees every handle of a call when the call ends. Dropping each would
/// cost a call for every tree, for nothing.
struct Call {
    trees: Vec<TokenTree>,
    descriptions: Vec<VandrelTree>,
    texts: Vec<String>,
}

impl Drop for Call {
    fn drop(&mut self) {
        // SAFETY: only forgets the trees (see the type); the buffer itself
        // is freed as the vector drops.
        unsafe { self.trees.set_len(0) }
    }
}

/// A run of adopted trees: where its descriptions start in the table, how
/// many there are, and the handle of the first.
struct Run {
    start: usize,
    len: usize,
    first: u32,
}

impl Call {
    /// A call for `trees` top-level trees, with room for about as many
    /// again from the groups whose contents C++ reads (attributes, mostly),
    /// so that a usual call sizes its tables once.
    fn with_capacity(trees: usize) -> Call {
        Call {
            trees: Vec::with_capacity(trees.saturating_mul(2).saturating_add(8)),
            descriptions: Vec::with_capacity(trees.saturating_add(8)),
            texts: Vec::with_capacity(8),
        }
    }

    /// Takes the trees of `stream` under new handles and describes them, in
    /// one loop that stores each tree and its description into room sized
    /// from the stream's size hint.
    fn adopt(&mut self, mut stream: token_stream::IntoIter) -> Run {
        let first = self.trees.len();
        let start = self.descriptions.len();
        let mut more = true;
        while more {
            // One more than the hint, so that the room outlasts the stream
            // and its end is seen without growing the tables again. The
            // tables are sized for a usual call when made, and grow only
            // when they lack the room.
            let room = stream.size_hint().0.saturating_add(1);
            let mut trees = self.trees.spare_capacity_mut();
            if trees.len() < room {
                self.trees.reserve(room);
                trees = self.trees.spare_capacity_mut();
            }
            let mut descriptions = self.descriptions.spare_capacity_mut();
            if descriptions.len() < room {
                self.descriptions.reserve(room);
                descriptions = self.descriptions.spare_capacity_mut();
            }
            let room = if trees.len() < descriptions.len() { trees.len() } else { descriptions.len() };
            let mut n = 0;
            while n < room {
                let tree = match stream.next() {
                    Some(tree) => tree,
                    None => {
                        more = false;
                        break;
                    }
                };
                let description = match &tree {
                    TokenTree::Group(group) => {
                        let delimiter = match group.delimiter() {
                            Delimiter::Parenthesis => DELIM_PARENTHESIS,
                            Delimiter::Brace => DELIM_BRACE,
                            Delimiter::Bracket => DELIM_BRACKET,
                            Delimiter::None => DELIM_NONE,
                        };
                        VandrelTree { kind: TREE_GROUP, delimiter, spacing: 0, ch: 0 }
                    }
                    TokenTree::Ident(_) => VandrelTree { kind: TREE_IDENT, delimiter: 0, spacing: 0, ch: 0 },
                    TokenTree::Punct(punct) => {
                        let spacing = match punct.spacing() {
                            Spacing::Joint => SPACING_JOINT,
                            _ => SPACING_ALONE,
                        };
                        // Punctuation characters are ASCII.
                        VandrelTree { kind: TREE_PUNCT, delimiter: 0, spacing, ch: punct.as_char() as u8 }
                    }
                    TokenTree::Literal(_) => VandrelTree { kind: TREE_LITERAL, delimiter: 0, spacing: 0, ch: 0 },
                };
                descriptions[n] = MaybeUninit::new(description);
                trees[n] = MaybeUninit::new(tree);
                n += 1;
            }
            // SAFETY: the first `n` slots past the length of each table were
            // just written.
            unsafe {
                self.trees.set_len(self.trees.len() + n);
                self.descriptions.set_len(self.descriptions.len() + n);
            }
        }
        if first > u32::MAX as usize {
            panic!("vandrel: too many tokens");
        }
        Run { start, len: self.descriptions.len() - start, first: first as u32 }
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
            Some(TokenTree::Ident(ident)) => ident.to_string(),
            _ => broken("asked for the text of a token that is no identifier"),
        };
        let text = (written.as_ptr() as *const c_char, written.len());
        self.texts.push(written);
        text
    }

    fn contents(&mut self, handle: u32) -> VandrelTrees {
        let stream = match self.trees.get(handle as usize) {
            Some(TokenTree::Group(group)) => group.stream(),
            _ => broken("asked for the contents of a token that is no group"),
        };
        self.descriptions.clear();
        let run = self.adopt(stream.into_iter());
        self.run(run)
    }

    /// The span of an input tree that an operation names (1 + its handle).
    fn span(&self, reference: u32) -> Span {
        match self.trees.get(reference as usize - 1) {
            Some(tree) => tree.span(),
            None => broken("named the span of an unknown token"),
        }
    }

    /// The spans of input trees that made tokens name, in the order of the
    /// operations, asked of the trees before any of them moves. The rest of
    /// the answer is checked as it is replayed.
    fn spans(&self, ops: &[VandrelOp]) -> Vec<Span> {
        let mut spans = Vec::new();
        let mut at = 0;
        while at < ops.len() {
            let op = &ops[at];
            at += 1;
            if op.span != VANDREL_SPAN_CALL_SITE && op.kind != OP_INPUT && op.kind != OP_CLOSE {
                spans.push(self.span(op.span));
            }
        }
        spans
    }

    /// Releases the descriptions, the texts and the table (not its trees,
    /// see the type) once the answer has been read.
    fn release(&mut self) {
        self.descriptions = Vec::new();
        self.texts = Vec::new();
        // SAFETY: as in `Drop`.
        unsafe { self.trees.set_len(0) };
        self.trees = Vec::new();
    }
}

/// The replay of a checked answer into trees.
struct Replay<'a> {
    call: &'a mut Call,
    ops: &'a [VandrelOp],
    /// The next operation.
    at: usize,
    /// Where the runs so far end, while they come in the order of their
    /// handles (they mostly do); once one does not, each run that follows
    /// is checked against every run before it.
    end_of_runs: usize,
    in_order: bool,
    call_site: Span,
    /// The spans that made tokens name (see `Call::spans`), and the next.
    spans: &'a [Span],
    next_span: usize,
    /// As many trees as any stream can hold: a bound on the counts the
    /// operations give.
    most: usize,
}

impl Replay<'_> {
    /// The trees of one stream of `len` trees: the top level up to the last
    /// operation, a group up to its CLOSE. Input runs are moved out of the
    /// table whole; each stream is collected once. Anything the protocol
    /// does not allow is refused on the way, before any tree it names moves.
    fn stream(&mut self, len: usize, in_group: bool) -> Vec<TokenTree> {
        let mut out: Vec<TokenTree> = Vec::with_capacity(if len < self.most { len } else { self.most });
        while self.at < self.ops.len() {
            let op = &self.ops[self.at];
            self.at += 1;
            if op.flags != 0 {
                broken("returned an operation with flags set");
            }
            let tree = match op.kind {
                OP_INPUT => {
                    let (start, n) = (op.handle as usize, op.len);
                    let end = start.saturating_add(n);
                    if n == 0 || end > self.call.trees.len() {
                        broken("returned an unknown token");
                    }
                    if start < self.end_of_runs {
                        self.in_order = false;
                    }
                    if !self.in_order {
                        check_disjoint(&self.ops[..self.at - 1], start, end);
                    }
                    self.end_of_runs = end;
                    out.reserve(n);
                    // SAFETY: `start..end` lies in the table and shares no
                    // tree with a run before it (checked just above), so
                    // each tree is moved out once; the table never drops its
                    // trees (see `Call`). `out` has room for `n` more.
                    unsafe {
                        ptr::copy_nonoverlapping(
                            self.call.trees.as_ptr().add(start),
                            out.as_mut_ptr().add(out.len()),
                            n,
                        );
                        out.set_len(out.len() + n);
                    }
                    continue;
                }
                OP_CLOSE if in_group => return out,
                OP_CLOSE => broken("closed a group it did not open"),
                OP_OPEN => {
                    let delimiter = match DELIMITERS.get(op.delimiter as usize) {
                        Some(delimiter) => *delimiter,
                        None => broken("returned a group of an unknown delimiter"),
                    };
                    let span = self.span(op);
                    let trees = self.stream(op.len, true);
                    let mut group = Group::new(delimiter, trees.into_iter().collect());
                    group.set_span(span);
                    TokenTree::Group(group)
                }
                OP_IDENT => {
                    // SAFETY: the text lives until the output is freed.
                    let text = unsafe { text_of(op.text, op.len) };
                    TokenTree::Ident(Ident::new(text, self.span(op)))
                }
                OP_PUNCT => {
                    let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                    let mut punct = Punct::new(op.ch as char, spacing);
                    punct.set_span(self.span(op));
                    TokenTree::Punct(punct)
                }
                OP_STRING => {
                    // SAFETY: as above.
                    let mut literal = Literal::string(unsafe { text_of(op.text, op.len) });
                    literal.set_span(self.span(op));
                    TokenTree::Literal(literal)
                }
                _ => broken("returned an unknown operation"),
            };
            out.push(tree);
        }
        if in_group {
            broken("left a group open");
        }
        out
    }

    /// The span of a made token.
    fn span(&mut self, op: &VandrelOp) -> Span {
        if op.span == VANDREL_SPAN_CALL_SITE {
            return self.call_site;
        }
        self.next_span += 1;
        self.spans[self.next_span - 1]
    }
}

/// Fails if an input run of `ops` shares a tree with `start..end`: no tree
/// goes back twice. Only for an answer whose runs are not in the order of
/// their handles, which the logic does not write; quadratic in the runs.
#[cold]
fn check_disjoint(ops: &[VandrelOp], start: usize, end: usize) {
    for op in ops {
        if op.kind == OP_INPUT && start < op.handle as usize + op.len && (op.handle as usize) < end {
            broken("returned a token twice");
        }
    }
}

// ---- Callbacks: they never unwind into C++ ----

extern "C" fn text_callback(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    answer(ctx, |call| {
        let (text, text_len) = call.text(handle);
        // SAFETY: the C++ side passes valid places for the answer.
        unsafe {
            *ptr = text;
            *len = text_len;
        }
    })
}

extern "C" fn contents_callback(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    answer(ctx, |call| {
        let trees = call.contents(handle);
        // SAFETY: as in `text_callback`.
        unsafe { *out = trees };
    })
}

/// Does a callback's work on the running call, and says whether it
/// answered (0) or not (1). A panic, such as a question the protocol does
/// not allow, is a failed callback, after which the C++ side makes no
/// further callback and the call fails; the table is not read again,
/// whatever the panic left half written.
#[inline]
fn answer(ctx: *mut c_void, work: impl FnOnce(&mut Call)) -> c_int {
    // SAFETY: `ctx` is the running call (see `vandrel`), which nothing else
    // touches while a callback runs.
    let call = unsafe { &mut *(ctx as *mut Call) };
    catch_unwind(AssertUnwindSafe(|| work(call))).is_err() as c_int
}
