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
    // SAFETY: `callbacks.ctx` points at `call`, which outlives the call and
    // is touched only through the callbacks until it returns; `args` and
    // `item` describe trees that `call` keeps.
    unsafe { vandrel_expand(&callbacks, args, item, &mut raw) };
    let output = Output(raw);
    if output.0.ops.is_null() {
        output.fail();
    }
    // The answer is read into memory of our own, and the C++ side's memory
    // is released before the output stream is built, so that the two are
    // never held at once (on a huge item, each is about the item's size).
    // SAFETY: `len` operations, alive until `output` is dropped.
    let ops = unsafe { &*ptr::slice_from_raw_parts(output.0.ops, output.0.len) };
    let (steps, top) = call.steps(ops, output.0.trees);
    drop(output);
    call.descriptions = Vec::new();
    call.texts = Vec::new();
    call.replay(steps, top)
}

// ---- The C ABI (host/boundary/abi.rs, from vandrel_abi.h) ----
//
// The host takes what the logic writes: input runs, each tree going back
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
    call_site: Option<Span>,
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

/// The answer as read from the C++ side, in memory of our own: the made
/// tokens are built as it is read.
enum Step {
    /// The input trees with handles `start..end`, checked to be in the table
    /// and to go back nowhere else.
    Trees(usize, usize),
    Made(TokenTree),
    /// A new group of this delimiter and span, holding about this many trees.
    Open(Delimiter, Span, usize),
    Close,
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
            call_site: None,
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
            // and the end is seen without growing the tables again.
            let room = stream.size_hint().0.saturating_add(1);
            self.trees.reserve(room);
            self.descriptions.reserve(room);
            let trees = self.trees.spare_capacity_mut();
            let descriptions = self.descriptions.spare_capacity_mut();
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

    /// The span an operation names. Every tree is still in the table when
    /// the answer is read, so each span is asked of its tree.
    fn span(&mut self, reference: u32) -> Span {
        if reference == VANDREL_SPAN_CALL_SITE {
            if let Some(span) = self.call_site {
                return span;
            }
            let span = Span::call_site();
            self.call_site = Some(span);
            return span;
        }
        match self.trees.get(reference as usize - 1) {
            Some(tree) => tree.span(),
            None => broken("named the span of an unknown token"),
        }
    }

    /// Reads the answer: the operations as steps of our own, made tokens
    /// built, and how many trees stand at the top level (at most as many as
    /// there can be). Checks that every input run lies in the table and that
    /// no tree goes back twice: per run, not per tree.
    fn steps(&mut self, ops: &[VandrelOp], top: usize) -> (Vec<Step>, usize) {
        let mut steps = Vec::with_capacity(ops.len());
        // Where the runs so far end, while they come in the order of their
        // handles (they mostly do); once one does not, every run is checked
        // against the others at the end.
        let mut end_of_runs = 0;
        let mut in_order = true;
        let mut depth = 0usize;
        let mut at = 0;
        while at < ops.len() {
            let op = &ops[at];
            at += 1;
            if op.flags != 0 {
                broken("returned an operation with flags set");
            }
            let step = match op.kind {
                OP_INPUT => {
                    let start = op.handle as usize;
                    let end = start.saturating_add(op.len);
                    if op.len == 0 || end > self.trees.len() {
                        broken("returned an unknown token");
                    }
                    in_order = in_order && start >= end_of_runs;
                    end_of_runs = end;
                    Step::Trees(start, end)
                }
                OP_OPEN => {
                    let delimiter = match DELIMITERS.get(op.delimiter as usize) {
                        Some(delimiter) => *delimiter,
                        None => broken("returned a group of an unknown delimiter"),
                    };
                    depth += 1;
                    Step::Open(delimiter, self.span(op.span), op.len)
                }
                OP_CLOSE => {
                    if depth == 0 {
                        broken("closed a group it did not open");
                    }
                    depth -= 1;
                    Step::Close
                }
                OP_IDENT => {
                    // SAFETY: the text lives until the output is freed.
                    let text = unsafe { text_of(op.text, op.len) };
                    Step::Made(TokenTree::Ident(Ident::new(text, self.span(op.span))))
                }
                OP_PUNCT => {
                    let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                    let mut punct = Punct::new(op.ch as char, spacing);
                    punct.set_span(self.span(op.span));
                    Step::Made(TokenTree::Punct(punct))
                }
                OP_STRING => {
                    // SAFETY: as above.
                    let mut literal = Literal::string(unsafe { text_of(op.text, op.len) });
                    literal.set_span(self.span(op.span));
                    Step::Made(TokenTree::Literal(literal))
                }
                _ => broken("returned an unknown operation"),
            };
            steps.push(step);
        }
        if depth != 0 {
            broken("left a group open");
        }
        if !in_order {
            check_disjoint(&steps);
        }
        // No stream holds more trees than the table and the made tokens.
        let most = self.trees.len().saturating_add(steps.len());
        (steps, if top < most { top } else { most })
    }

    /// Builds the output stream from the steps, one collect per stream.
    fn replay(mut self, steps: Vec<Step>, top: usize) -> TokenStream {
        let most = self.trees.len().saturating_add(steps.len());
        let mut steps = steps.into_iter();
        let trees = self.stream(&mut steps, top, most, false);
        // Every tree that goes back has been copied out: the table is freed
        // (not its trees, see `Call`) before the stream is built.
        // SAFETY: as in `Drop`.
        unsafe { self.trees.set_len(0) };
        self.trees = Vec::new();
        trees.into_iter().collect()
    }

    /// The trees of one stream: the top level up to the last step, a group
    /// up to its CLOSE.
    fn stream(
        &mut self,
        steps: &mut std::vec::IntoIter<Step>,
        len: usize,
        most: usize,
        in_group: bool,
    ) -> Vec<TokenTree> {
        let mut out: Vec<TokenTree> = Vec::with_capacity(if len < most { len } else { most });
        loop {
            match steps.next() {
                Some(Step::Trees(start, end)) => {
                    let n = end - start;
                    out.reserve(n);
                    // SAFETY: `start..end` lies in the table (checked in
                    // `steps`), and no other run shares a tree with it, so
                    // each tree is moved out once; the table never drops
                    // its trees (see `Call`). `out` has room for `n` more.
                    unsafe {
                        ptr::copy_nonoverlapping(self.trees.as_ptr().add(start), out.as_mut_ptr().add(out.len()), n);
                        out.set_len(out.len() + n);
                    }
                }
                Some(Step::Made(tree)) => out.push(tree),
                Some(Step::Open(delimiter, span, len)) => {
                    let trees = self.stream(steps, len, most, true);
                    let mut group = Group::new(delimiter, trees.into_iter().collect());
                    group.set_span(span);
                    out.push(TokenTree::Group(group));
                }
                Some(Step::Close) => return out,
                None => {
                    // Checked in `steps`: groups are balanced.
                    debug_assert!(!in_group);
                    return out;
                }
            }
        }
    }
}

/// Fails unless the input runs of `steps` are disjoint: no tree goes back
/// twice. Only for an answer whose runs are not in the order of their
/// handles, which the logic does not write; quadratic in the runs.
#[cold]
fn check_disjoint(steps: &[Step]) {
    for (i, step) in steps.iter().enumerate() {
        if let Step::Trees(start, end) = *step {
            for other in &steps[..i] {
                if let Step::Trees(other_start, other_end) = *other {
                    if start < other_end && other_start < end {
                        broken("returned a token twice");
                    }
                }
            }
        }
    }
}

// ---- Callbacks: they never unwind into C++ ----

extern "C" fn host_text(ctx: *mut c_void, handle: u32, ptr: *mut *const c_char, len: *mut usize) -> c_int {
    answer(ctx, |call| {
        let (text, text_len) = call.text(handle);
        // SAFETY: the C++ side passes valid places for the answer.
        unsafe {
            *ptr = text;
            *len = text_len;
        }
    })
}

extern "C" fn host_contents(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    answer(ctx, |call| {
        let trees = call.contents(handle);
        // SAFETY: as in `host_text`.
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
