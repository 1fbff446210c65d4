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
        text: host_text,
        contents: host_contents,
    };
    let mut raw = VandrelOutput {
        ops: ptr::null(),
        len: 0,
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
        None => arena.replay(output.ops()),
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

/// One tree handed to the C++ side. Its handle is its index in the arena.
struct Slot {
    tree: Held,
    /// The written form of an ident or literal, once asked for: it lives in
    /// the arena's `texts`. Null until then (a run's pointer never is).
    text: *const u8,
    text_len: u32,
}

enum Held {
    Tree(TokenTree),
    /// The tree went back to the compiler for the last time; its span stays,
    /// since later operations may still refer to it.
    Moved(Span),
}

impl Slot {
    fn new(tree: TokenTree) -> Slot {
        Slot { tree: Held::Tree(tree), text: ptr::null(), text_len: 0 }
    }

    fn tree(&self) -> Option<&TokenTree> {
        match &self.tree {
            Held::Tree(tree) => Some(tree),
            Held::Moved(_) => None,
        }
    }

    /// The span the tree was received with, also after it was moved out.
    fn span(&self) -> Span {
        match &self.tree {
            Held::Tree(tree) => tree.span(),
            Held::Moved(span) => *span,
        }
    }

    fn take(&mut self) -> Option<TokenTree> {
        let span = self.tree()?.span();
        match mem::replace(&mut self.tree, Held::Moved(span)) {
            Held::Tree(tree) => Some(tree),
            Held::Moved(_) => None,
        }
    }
}

struct Arena {
    slots: Vec<Slot>,
    /// The descriptions handed out, one run per stream.
    descriptions: Chunks<VandrelTree>,
    /// The texts handed out.
    texts: Chunks<u8>,
    call_site: Option<Span>,
}

/// Room for the texts of a typical call before a second chunk is needed.
const TEXT_CHUNK: usize = 256;

impl Arena {
    /// An arena for `trees` top-level trees, with room for about as many
    /// again from the groups whose contents C++ reads (attributes, mostly),
    /// so that a typical call allocates each table once.
    fn with_capacity(trees: usize) -> Arena {
        let room = trees.saturating_mul(2).saturating_add(8);
        Arena {
            slots: Vec::with_capacity(room),
            descriptions: Chunks::with_capacity(room),
            texts: Chunks::with_capacity(TEXT_CHUNK),
            call_site: None,
        }
    }

    /// Takes `trees` into new slots and describes them; the description
    /// stays valid until the arena is dropped.
    fn adopt(&mut self, trees: token_stream::IntoIter) -> VandrelTrees {
        let first = self.next_handle();
        let (count, _) = trees.size_hint();
        self.slots.reserve(count);
        self.descriptions.reserve(count);
        for tree in trees {
            self.descriptions.push(describe(&tree));
            self.slots.push(Slot::new(tree));
        }
        self.next_handle(); // checks that every handle fits
        let (trees, len) = self.descriptions.finish();
        VandrelTrees { trees, len, first }
    }

    fn next_handle(&self) -> u32 {
        u32::try_from(self.slots.len()).unwrap_or_else(|_| panic!("vandrel: too many tokens"))
    }

    fn text(&mut self, handle: u32) -> Option<(*const c_char, usize)> {
        let slot = self.slots.get_mut(handle as usize)?;
        if slot.text.is_null() {
            let written = match slot.tree()? {
                TokenTree::Ident(ident) => write!(self.texts, "{}", ident),
                TokenTree::Literal(literal) => write!(self.texts, "{}", literal),
                _ => return None,
            };
            let (text, len) = self.texts.finish();
            written.ok()?;
            slot.text_len = u32::try_from(len).ok()?;
            slot.text = text;
        }
        Some((slot.text as *const c_char, slot.text_len as usize))
    }

    fn contents(&mut self, handle: u32) -> Option<VandrelTrees> {
        let stream = match self.slots.get(handle as usize)?.tree()? {
            TokenTree::Group(group) => group.stream(),
            _ => return None,
        };
        Some(self.adopt(stream.into_iter()))
    }

    fn call_site(&mut self) -> Span {
        *self.call_site.get_or_insert_with(Span::call_site)
    }

    fn span(&mut self, reference: u32) -> Span {
        if reference == SPAN_CALL_SITE {
            return self.call_site();
        }
        match self.slots.get((reference - 1) as usize) {
            Some(slot) => slot.span(),
            None => panic!("vandrel: the C++ side referred to the span of an unknown token"),
        }
    }

    /// Builds the output stream from the operations.
    fn replay(&mut self, ops: &[VandrelOp]) -> TokenStream {
        // The trees of every group still open, outermost first; a group's
        // own start in it is on `open`. No more trees wait than there are
        // operations.
        let mut trees: Vec<TokenTree> = Vec::with_capacity(ops.len());
        let mut open: Vec<(usize, Delimiter, Span)> = Vec::with_capacity(8);
        for op in ops {
            let tree = match op.kind {
                OP_INPUT => self.input(op),
                OP_OPEN => {
                    let span = self.span(op.span);
                    open.push((trees.len(), delimiter(op.delimiter), span));
                    continue;
                }
                OP_CLOSE => {
                    let (start, delimiter, span) =
                        open.pop().unwrap_or_else(|| panic!("vandrel: the C++ side closed a group it did not open"));
                    let mut group = Group::new(delimiter, trees.drain(start..).collect());
                    group.set_span(span);
                    TokenTree::Group(group)
                }
                OP_IDENT => {
                    // SAFETY: the text lives until the output is freed.
                    let text = unsafe { text_of(op.text, op.len) };
                    let span = self.span(op.span);
                    TokenTree::Ident(match text.strip_prefix("r#") {
                        Some(raw) => Ident::new_raw(raw, span),
                        None => Ident::new(text, span),
                    })
                }
                OP_PUNCT => {
                    let spacing = if op.spacing == SPACING_JOINT { Spacing::Joint } else { Spacing::Alone };
                    let mut punct = Punct::new(op.ch as char, spacing);
                    punct.set_span(self.span(op.span));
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
                    literal.set_span(self.span(op.span));
                    TokenTree::Literal(literal)
                }
                other => panic!("vandrel: the C++ side returned an unknown operation {}", other),
            };
            trees.push(tree);
        }
        if !open.is_empty() {
            panic!("vandrel: the C++ side left a group open");
        }
        trees.into_iter().collect()
    }

    /// An input tree goes back as received: moved out on its last use,
    /// cloned before that; its span replaced only when asked to.
    fn input(&mut self, op: &VandrelOp) -> TokenTree {
        let slot = self
            .slots
            .get_mut(op.handle as usize)
            .unwrap_or_else(|| panic!("vandrel: the C++ side returned an unknown token"));
        let tree = if op.flags & FLAG_LAST_USE != 0 { slot.take() } else { slot.tree().cloned() };
        let mut tree = tree.unwrap_or_else(|| panic!("vandrel: the C++ side returned a token after its last use"));
        if op.flags & FLAG_RESPAN != 0 {
            tree.set_span(self.span(op.span));
        }
        tree
    }
}

/// Append-only storage whose elements never move once written, so that
/// what it hands out stays valid as long as it lives. Elements go to the end
/// of the current chunk in runs; when a run outgrows the chunk, a larger
/// chunk begins and takes along only that run, which nobody has seen yet.
struct Chunks<T> {
    current: Vec<T>,
    /// Where the run being written begins in `current`.
    start: usize,
    full: Vec<Vec<T>>,
}

impl<T: Copy> Chunks<T> {
    fn with_capacity(capacity: usize) -> Chunks<T> {
        Chunks { current: Vec::with_capacity(capacity), start: 0, full: Vec::new() }
    }

    /// Makes room for `more` elements in the current run.
    #[inline]
    fn reserve(&mut self, more: usize) {
        if self.current.capacity() - self.current.len() < more {
            self.grow(more);
        }
    }

    #[cold]
    fn grow(&mut self, more: usize) {
        let run = self.current.len() - self.start;
        let capacity = (self.current.capacity() * 2).max(run + more);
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
    fn push(&mut self, value: T) {
        self.reserve(1);
        self.current.push(value);
    }

    fn extend(&mut self, values: &[T]) {
        self.reserve(values.len());
        self.current.extend_from_slice(values);
    }

    /// Ends the run being written and returns where it lies.
    fn finish(&mut self) -> (*const T, usize) {
        let run = &self.current[self.start..];
        self.start = self.current.len();
        (run.as_ptr(), run.len())
    }
}

impl fmt::Write for Chunks<u8> {
    fn write_str(&mut self, text: &str) -> fmt::Result {
        self.extend(text.as_bytes());
        Ok(())
    }
}

fn describe(tree: &TokenTree) -> VandrelTree {
    let mut d = VandrelTree { kind: TREE_GROUP, delimiter: 0, spacing: 0, ch: 0 };
    match tree {
        TokenTree::Group(group) => {
            d.delimiter = match group.delimiter() {
                Delimiter::Parenthesis => DELIM_PARENTHESIS,
                Delimiter::Brace => DELIM_BRACE,
                Delimiter::Bracket => DELIM_BRACKET,
                Delimiter::None => DELIM_NONE,
            }
        }
        TokenTree::Ident(_) => d.kind = TREE_IDENT,
        TokenTree::Punct(punct) => {
            d.kind = TREE_PUNCT;
            d.spacing = match punct.spacing() {
                Spacing::Joint => SPACING_JOINT,
                Spacing::Alone => SPACING_ALONE,
            };
            // Punctuation characters are ASCII.
            d.ch = punct.as_char() as u8;
        }
        TokenTree::Literal(_) => d.kind = TREE_LITERAL,
    }
    d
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
    let answer = catch_unwind(AssertUnwindSafe(|| {
        // SAFETY: `ctx` is the arena of the running call (see `vandrel`).
        let arena = unsafe { &mut *(ctx as *mut Arena) };
        arena.text(handle)
    }));
    match answer {
        Ok(Some((text, text_len))) => {
            // SAFETY: the C++ side passes valid places for the answer.
            unsafe {
                *ptr = text;
                *len = text_len;
            }
            0
        }
        _ => 1,
    }
}

extern "C" fn host_contents(ctx: *mut c_void, handle: u32, out: *mut VandrelTrees) -> c_int {
    let answer = catch_unwind(AssertUnwindSafe(|| {
        // SAFETY: as in `host_text`.
        let arena = unsafe { &mut *(ctx as *mut Arena) };
        arena.contents(handle)
    }));
    match answer {
        Ok(Some(trees)) => {
            // SAFETY: as in `host_text`.
            unsafe { *out = trees };
            0
        }
        _ => 1,
    }
}
