//! The `#[vandrel]` attribute for the functions that implement procedural
//! macros. Its logic is written in C++; this crate only hands the compiler's
//! tokens to it and builds the answer it describes.
//!
//! Cargo compiles a procedural macro without optimisation unless its user
//! says otherwise, so this code keeps to plain loops over raw slots: each
//! layer of iterator adapters, option combinators or `Vec::push` would be a
//! call of its own for every tree of every expansion. Per tree, the work is
//! one store of the tree and one of its description on the way in, and one
//! copy of it into the output stream on the way out, which is collected
//! straight from the answer.

extern crate proc_macro;

// The C ABI of vandrel_abi.h as bindgen writes it (scripts/check-abi-mirror.sh
// checks that it is); the structs are `repr(C)` of the header's own types,
// so they have the C layout on every target.
#[allow(dead_code, non_camel_case_types, non_upper_case_globals, clippy::all)]
mod abi;

use abi::{vandrel_expand, vandrel_output_free, VandrelCallbacks, VandrelOp, VandrelOutput, VandrelTree, VandrelTrees};
use proc_macro::{token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::fmt::{self, Write};
use std::os::raw::{c_char, c_int, c_uint, c_void};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::{mem, ptr, str};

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
    if let Some(what) = call.refused {
        broken(what);
    }
    if output.0.ops.is_null() {
        output.fail();
    }
    let trees = output.0.trees;
    Stream::new(Replay::new(call, output), trees, false).collect()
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

/// The delimiters, by their codes (`DELIM_*`).
const DELIMITERS: [Delimiter; 4] = {
    let mut delimiters = [Delimiter::None; 4];
    delimiters[DELIM_PARENTHESIS as usize] = Delimiter::Parenthesis;
    delimiters[DELIM_BRACE as usize] = Delimiter::Brace;
    delimiters[DELIM_BRACKET as usize] = Delimiter::Bracket;
    delimiters[DELIM_NONE as usize] = Delimiter::None;
    delimiters
};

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
    /// Each a `VandrelTree` as one word (see `IDENT_WORD`).
    descriptions: Vec<u32>,
    /// The texts handed out, written one after another into buffers that
    /// never grow (see `Call::text`).
    texts: Vec<String>,
    /// The question the protocol does not allow, if the C++ side asked it.
    refused: Option<&'static str>,
}

impl Drop for Call {
    fn drop(&mut self) {
        // SAFETY: only forgets the trees (see the type); the buffer itself
        // is freed as the vector drops.
        unsafe { self.trees.set_len(0) }
    }
}

/// The size of a buffer of texts (see `Call::text`).
const TEXTS_ROOM: usize = 4096;

/// A string that takes text only into the room it has, so that it never
/// moves: a text that does not fit fails the write.
struct Room<'a>(&'a mut String);

impl fmt::Write for Room<'_> {
    fn write_str(&mut self, text: &str) -> fmt::Result {
        if self.0.capacity() - self.0.len() < text.len() {
            return Err(fmt::Error);
        }
        self.0.push_str(text);
        Ok(())
    }
}

/// A run of adopted trees: where its descriptions start in the table, how
/// many there are, and the handle of the first.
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
const _: () = assert!(mem::size_of::<VandrelTree>() == 4 && mem::align_of::<VandrelTree>() <= mem::align_of::<u32>());

/// `value` in the place of field `field` (0 to 3) of a description's word.
const fn field(value: u8, field: u32) -> u32 {
    let shift = if cfg!(target_endian = "little") { 8 * field } else { 24 - 8 * field };
    (value as u32) << shift
}

const IDENT_WORD: u32 = field(TREE_IDENT, 0);
const LITERAL_WORD: u32 = field(TREE_LITERAL, 0);
const CH_SHIFT: u32 = field(1, 3).trailing_zeros();

/// A group's word, by the value of its delimiter.
const GROUP_WORDS: [u32; 4] = {
    let mut words = [0; 4];
    let mut code = 0;
    while code < DELIMITERS.len() {
        words[DELIMITERS[code] as usize] = field(TREE_GROUP, 0) | field(code as u8, 1);
        code += 1;
    }
    words
};

/// A punct's word without its character, by the value of its spacing.
const PUNCT_WORDS: [u32; 2] = {
    let mut words = [0; 2];
    words[Spacing::Joint as usize] = field(TREE_PUNCT, 0) | field(SPACING_JOINT, 2);
    words[Spacing::Alone as usize] = field(TREE_PUNCT, 0) | field(SPACING_ALONE, 2);
    words
};

impl Call {
    /// A call for `trees` top-level trees, with room for about as many
    /// again from the groups whose contents C++ reads (attributes, mostly),
    /// so that a usual call sizes its tables once.
    fn with_capacity(trees: usize) -> Call {
        Call {
            trees: Vec::with_capacity(trees.saturating_mul(2).saturating_add(8)),
            descriptions: Vec::with_capacity(trees.saturating_add(8)),
            texts: Vec::new(),
            refused: None,
        }
    }

    /// Takes the trees of `stream` under new handles and describes them, in
    /// one loop that writes each tree and its description straight into
    /// room sized from the stream's size hint.
    ///
    /// The loop is written for the unoptimised build, where every value a
    /// statement makes goes through the stack: a description is one word,
    /// a constant or a constant with a field or two put in, stored once.
    fn adopt(&mut self, mut stream: token_stream::IntoIter) -> Run {
        let (first, start) = (self.trees.len(), self.descriptions.len());
        let (mut trees, mut described) = (first, start);
        loop {
            // One more than the hint, so that the room outlasts the stream
            // and its end is seen without growing the tables again. The
            // tables are sized for a usual call when made, and grow only
            // when they lack the room.
            let room = stream.size_hint().0.saturating_add(1);
            if self.trees.capacity() - trees < room {
                self.trees.reserve(room);
            }
            if self.descriptions.capacity() - described < room {
                self.descriptions.reserve(room);
            }
            // SAFETY: each table has room for `room` more past its length.
            let (tree_at, description_at) =
                unsafe { (self.trees.as_mut_ptr().add(trees), self.descriptions.as_mut_ptr().add(described)) };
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
                        // SAFETY: slot `n` of the room of each table, which
                        // holds nothing to drop.
                        unsafe {
                            description_at.add(n).write(word);
                            tree_at.add(n).write(tree);
                        }
                    }
                    None => {
                        ended = true;
                        break;
                    }
                }
                n += 1;
            }
            trees += n;
            described += n;
            // SAFETY: the first `n` slots past the length of each table were
            // just written.
            unsafe {
                self.trees.set_len(trees);
                self.descriptions.set_len(described);
            }
            if ended {
                break;
            }
        }
        // A handle past those a `u32` numbers is handed over as the last,
        // which the C++ side refuses (it fails the call): so does a run
        // that outgrows them.
        let first = if first < u32::MAX as usize { first as u32 } else { u32::MAX };
        Run { start, len: described - start, first }
    }

    /// What the C++ side is handed of a run; valid until the table changes.
    fn run(&self, run: Run) -> VandrelTrees {
        // SAFETY: the run's descriptions lie within the table.
        let trees = unsafe { self.descriptions.as_ptr().add(run.start) } as *const VandrelTree;
        VandrelTrees { trees, len: run.len, first: run.first }
    }

    /// The text of an identifier, the only kind whose text the logic reads.
    /// It is written into the room left in the last buffer of texts when it
    /// fits, else into a buffer of its own: a text never moves, and a call
    /// makes a heap block for every few hundred texts, not for each.
    fn text(&mut self, handle: u32) -> Option<(*const c_char, usize)> {
        let ident = match self.trees.get(handle as usize) {
            Some(TokenTree::Ident(ident)) => ident,
            _ => return self.refuse("asked for the text of a token that is no identifier"),
        };
        if let Some(last) = self.texts.last_mut() {
            let at = last.len();
            if write!(Room(last), "{}", ident).is_ok() {
                // SAFETY: `at` is within the buffer, which did not move.
                return Some((unsafe { last.as_ptr().add(at) } as *const c_char, last.len() - at));
            }
            last.truncate(at);
        }
        let mut buffer = String::with_capacity(TEXTS_ROOM);
        if write!(Room(&mut buffer), "{}", ident).is_err() {
            buffer = ident.to_string();
        }
        let text = (buffer.as_ptr() as *const c_char, buffer.len());
        self.texts.push(buffer);
        Some(text)
    }

    fn contents(&mut self, handle: u32) -> Option<VandrelTrees> {
        let stream = match self.trees.get(handle as usize) {
            Some(TokenTree::Group(group)) => group.stream(),
            _ => return self.refuse("asked for the contents of a token that is no group"),
        };
        self.descriptions.clear();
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
}

// ---- The output, built straight from the answer ----

/// The replay of an answer: the call's trees, which input runs move out
/// of the table, and the operations, read once in order. It owns both, so
/// that they are released as the top-level stream has taken its last tree,
/// before the compiler builds that stream: on a huge item, each is about
/// the item's size.
struct Replay {
    /// What the pointers below point into, released as the replay drops:
    /// the table of trees, the texts the C++ side was handed (which an
    /// operation's text may point into), and the answer.
    _owner: (Call, Output),
    /// The table of trees and the operations, as pointers: the table does
    /// not change once the answer is read.
    table: *const TokenTree,
    handles: usize,
    ops: *const VandrelOp,
    len: usize,
    /// The next operation.
    at: usize,
    /// Where the runs so far end, while they come in the order of their
    /// handles (they mostly do); once one does not, each run that follows
    /// is checked against every run before it.
    end_of_runs: usize,
    in_order: bool,
    call_site: Span,
    /// The spans that made tokens name (see `Call::spans`), and the next.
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
    /// The `n` input trees from `run` on, each to be moved out of the table
    /// once (`n` is at least one).
    fn run(&mut self, run: *const TokenTree, n: usize);
}

impl Replay {
    fn new(mut call: Call, output: Output) -> Replay {
        // SAFETY: `len` operations, alive until `output` is dropped.
        let ops = unsafe { &*ptr::slice_from_raw_parts(output.0.ops, output.0.len) };
        let spans = call.spans(ops);
        // The C++ side is not called back again.
        call.descriptions = Vec::new();
        let (table, handles) = (call.trees.as_ptr(), call.trees.len());
        Replay {
            most: handles.saturating_add(ops.len()),
            table,
            handles,
            ops: ops.as_ptr(),
            len: ops.len(),
            _owner: (call, output),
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
        if self.at == self.len {
            if in_group {
                broken("left a group open");
            }
            return false;
        }
        // SAFETY: one of the `len` operations.
        let op = unsafe { &*self.ops.add(self.at) };
        self.at += 1;
        if op.flags != 0 {
            broken("returned an operation with flags set");
        }
        // A made token takes the call site unless it names a span; only a
        // named span is set, the constructors giving the call site.
        let named = op.span != VANDREL_SPAN_CALL_SITE;
        match op.kind {
            OP_INPUT => {
                let (start, n) = (op.handle as usize, op.len);
                let end = start.saturating_add(n);
                if n == 0 || end > self.handles {
                    broken("returned an unknown token");
                }
                if start < self.end_of_runs {
                    self.in_order = false;
                }
                if !self.in_order {
                    // SAFETY: the operations before this one.
                    check_disjoint(unsafe { &*ptr::slice_from_raw_parts(self.ops, self.at - 1) }, start, end);
                }
                self.end_of_runs = end;
                // SAFETY: `start..end` lies in the table and shares no tree
                // with a run before it (checked just above), so each tree
                // moves out once.
                sink.run(unsafe { self.table.add(start) }, n);
            }
            OP_CLOSE if in_group => return false,
            OP_CLOSE => broken("closed a group it did not open"),
            OP_OPEN => {
                let delimiter = match DELIMITERS.get(op.delimiter as usize) {
                    Some(delimiter) => *delimiter,
                    None => broken("returned a group of an unknown delimiter"),
                };
                let span = if named { self.named_span() } else { self.call_site };
                let stream = Stream::new(&mut *self, op.len, true).collect();
                let mut group = Group::new(delimiter, stream);
                if named {
                    group.set_span(span);
                }
                sink.tree(TokenTree::Group(group));
            }
            OP_IDENT => {
                let span = if named { self.named_span() } else { self.call_site };
                // SAFETY: the text lives until the output is freed.
                sink.tree(TokenTree::Ident(Ident::new(unsafe { text_of(op.text, op.len) }, span)));
            }
            OP_PUNCT => {
                let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(op.ch as char, spacing);
                if named {
                    punct.set_span(self.named_span());
                }
                sink.tree(TokenTree::Punct(punct));
            }
            OP_STRING => {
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

    /// The span that the next made token names (see `Call::spans`).
    fn named_span(&mut self) -> Span {
        self.next_span += 1;
        self.spans[self.next_span - 1]
    }
}

impl AsMut<Replay> for Replay {
    fn as_mut(&mut self) -> &mut Replay {
        self
    }
}

/// One stream of the answer as an iterator, for `TokenStream`'s
/// `FromIterator` to collect straight from the operations, with no vector
/// of its own: the top level (owning the replay, see `Replay`) or a group
/// (borrowing it). `for_each`, the only method that `FromIterator` calls,
/// hands each made tree on as the replay makes it and moves each input run
/// in a plain loop.
struct Stream<R> {
    replay: R,
    /// How many trees the answer says the stream holds, within the bound
    /// any stream keeps to (see `Replay`), to size it once.
    len: usize,
    in_group: bool,
    /// What `next` has of the stream but has not handed on yet.
    pending: Pending,
    ended: bool,
}

/// The rest of a run under way (its next tree, and how many are left), and
/// a made tree.
struct Pending {
    run: *const TokenTree,
    left: usize,
    made: Option<TokenTree>,
}

impl<R: AsMut<Replay>> Stream<R> {
    fn new(mut replay: R, len: usize, in_group: bool) -> Stream<R> {
        let most = replay.as_mut().most;
        let len = if len < most { len } else { most };
        let pending = Pending { run: ptr::null(), left: 0, made: None };
        Stream { replay, len, in_group, pending, ended: false }
    }
}

/// `next` takes one operation at a time.
impl Sink for Pending {
    fn tree(&mut self, tree: TokenTree) {
        self.made = Some(tree);
    }

    fn run(&mut self, run: *const TokenTree, n: usize) {
        self.run = run;
        self.left = n;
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
    fn run(&mut self, mut run: *const TokenTree, n: usize) {
        let end = run.wrapping_add(n);
        while run != end {
            // SAFETY: a tree of the run (see `Replay::step`).
            (self.0)(unsafe { run.read() });
            run = run.wrapping_add(1);
        }
    }
}

impl<R: AsMut<Replay>> Iterator for Stream<R> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        loop {
            let pending = &mut self.pending;
            if pending.left != 0 {
                pending.left -= 1;
                // SAFETY: a tree of the run under way (see `Replay::step`).
                let tree = unsafe { pending.run.read() };
                pending.run = pending.run.wrapping_add(1);
                return Some(tree);
            }
            if pending.made.is_some() {
                return pending.made.take();
            }
            if self.ended {
                return None;
            }
            self.ended = !self.replay.as_mut().step(self.in_group, pending);
        }
    }

    /// The count the answer gives, which the replay does not check: only
    /// the room of the stream follows from it.
    fn size_hint(&self) -> (usize, Option<usize>) {
        (self.len, None)
    }

    fn for_each<F: FnMut(TokenTree)>(mut self, f: F) {
        let mut each = Each(f);
        if self.pending.left != 0 {
            each.run(self.pending.run, self.pending.left);
        }
        if let Some(tree) = self.pending.made.take() {
            each.tree(tree);
        }
        if !self.ended {
            let replay = self.replay.as_mut();
            while replay.step(self.in_group, &mut each) {}
        }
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
//
// A question the protocol does not allow is answered as a failed callback
// (1), after which the C++ side makes no further callback and the call
// fails; the entry then reports the question. A panic inside a callback
// (the compiler's bridge failing, say) is caught and answered the same
// way, so the C++ side fails the call and rustc reports it as the macro's
// error; the table it may have left half written is only ever forgotten
// (see `Drop for Call`).

extern "C" fn text_callback(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    answer(ctx, |call| match call.text(handle) {
        Some((text, text_len)) => {
            // SAFETY: the C++ side passes valid places for the answer.
            unsafe {
                ptr.write(text);
                len.write(text_len);
            }
            true
        }
        None => false,
    })
}

extern "C" fn contents_callback(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    answer(ctx, |call| match call.contents(handle) {
        Some(trees) => {
            // SAFETY: as in `text_callback`.
            unsafe { out.write(trees) };
            true
        }
        None => false,
    })
}

/// Does a callback's work on the running call: 0 when it answered, 1 when
/// it could not or panicked.
#[inline]
fn answer(ctx: *mut c_void, work: impl FnOnce(&mut Call) -> bool) -> c_int {
    // SAFETY: `ctx` is the running call (see `vandrel`), which nothing else
    // touches while a callback runs.
    let call = unsafe { &mut *(ctx as *mut Call) };
    match catch_unwind(AssertUnwindSafe(|| work(call))) {
        Ok(true) => 0,
        _ => 1,
    }
}
