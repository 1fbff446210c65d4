//! The table of every tree handed to the C++ side, under its handle.
//!
//! The trees lie in segments, each a block of room that never moves, so
//! that the table never grows by copying and a tree stays where it is
//! until the call ends: the first segment on the stack, the others from
//! the heap, sized for the run that opens them. Handles number the trees
//! of all segments one after another, and a run of trees adopted together
//! always lies in one segment.
//!
//! The table never drops a tree: an input tree goes back by a copy of its
//! bytes, after which its slot is a stale copy, and the trees that never go
//! back (the arguments, the trees inside an attribute the C++ side opened)
//! are left to the compiler, which frees every handle of a call when the
//! call ends. Dropping each would cost a call for every tree, for nothing.

use proc_macro::TokenTree;
use std::marker::PhantomData;
use std::mem::{self, MaybeUninit};
use std::ptr::{self, NonNull};

/// How many trees a call keeps on the stack: the item and attributes of a
/// usual function, with room to spare.
pub(crate) const STACK_TREES: usize = 64;
/// The most trees a segment takes beyond the run that opens it (see
/// `Trees::new_segment`).
const SEGMENT_TREES: usize = 1 << 16;

/// The trees with handles `start..start + len`.
struct Segment {
    start: usize,
    /// Room for `cap` trees, of which the first `len` are written: the
    /// stack's room of the table or a block of `Trees::blocks`, which
    /// stays where it is while the table lives.
    trees: NonNull<TokenTree>,
    len: usize,
    cap: usize,
}

pub(crate) struct Trees<'room> {
    /// The segment that new trees go into, the last.
    last: Segment,
    /// What the table took from the heap, once the stack's room ran out;
    /// there is some whenever `last` does not start at 0. Not a vector of
    /// its own each: a usual call drops one `None`.
    spill: Option<Box<Spill>>,
    /// The stack's room, which `last` or `earlier[0]` points into,
    /// outlives the table.
    room: PhantomData<&'room mut [MaybeUninit<TokenTree>; STACK_TREES]>,
}

struct Spill {
    /// The segments before `last`, in the order of their handles.
    earlier: Vec<Segment>,
    /// The room of the segments on the heap: vectors that hold nothing, so
    /// that freeing one drops no tree.
    blocks: Vec<Vec<TokenTree>>,
}

impl<'room> Trees<'room> {
    #[inline(always)]
    pub(crate) fn new(room: &'room mut [MaybeUninit<TokenTree>; STACK_TREES]) -> Trees<'room> {
        let last = Segment { start: 0, trees: NonNull::from(room).cast(), len: 0, cap: STACK_TREES };
        Trees { last, spill: None, room: PhantomData }
    }

    /// How many handles the table has given.
    #[inline(always)]
    pub(crate) fn handles(&self) -> usize {
        self.last.start + self.last.len
    }

    /// Room for `room` more trees after the `run` last ones, all in one
    /// segment: where the first of the `room` slots is.
    #[inline(always)]
    pub(crate) fn reserve(&mut self, room: usize, run: usize) -> *mut TokenTree {
        if self.last.cap - self.last.len < room {
            self.new_segment(room, run);
        }
        self.last.trees.as_ptr().wrapping_add(self.last.len)
    }

    /// Counts the `n` trees that the caller wrote into the slots from
    /// `reserve`.
    ///
    /// # Safety
    /// - `n` is at most the room asked of the last `reserve`;
    /// - each of the first `n` slots it gave holds a tree.
    #[inline(always)]
    pub(crate) unsafe fn filled(&mut self, n: usize) {
        self.last.len += n;
    }

    /// Opens a segment with room for `room` trees past the `run` trees
    /// under way, which move into it, so that a run lies in one segment.
    /// Beside the run, a segment takes about as many trees as the table
    /// holds, up to `SEGMENT_TREES`: the segments stay few, and the room
    /// left unused stays small beside what the table holds.
    #[cold]
    #[inline(never)]
    fn new_segment(&mut self, room: usize, run: usize) {
        let kept = self.last.len - run;
        let held = self.last.start + kept;
        let extra = if held < SEGMENT_TREES { held } else { SEGMENT_TREES };
        let cap = room.saturating_add(run).saturating_add(extra);
        let mut block = Vec::with_capacity(cap);
        let trees = NonNull::new(block.as_mut_ptr()).expect("a vector's room is never null");
        let spill = self.spill.get_or_insert_with(|| Box::new(Spill { earlier: Vec::new(), blocks: Vec::new() }));
        spill.blocks.push(block);
        // SAFETY: the run's trees are the last `run` of the segment, and
        // the new room holds at least as many; they move, the old slots
        // being forgotten.
        unsafe { ptr::copy_nonoverlapping(self.last.trees.as_ptr().add(kept), trees.as_ptr(), run) };
        let last = Segment { start: held, trees, len: run, cap };
        let old = mem::replace(&mut self.last, last);
        if kept != 0 {
            spill.earlier.push(Segment { len: kept, ..old });
        }
    }

    /// The tree under `handle`, if there is one.
    #[inline(always)]
    pub(crate) fn get(&self, handle: usize) -> Option<&TokenTree> {
        let seg = if handle >= self.last.start { &self.last } else { self.earlier(handle) };
        if handle - seg.start >= seg.len {
            return None;
        }
        // SAFETY: a tree of the segment (see `Segment::trees`).
        Some(unsafe { &*seg.trees.as_ptr().add(handle - seg.start) })
    }

    /// The first of the trees `from..to`, and how many of them lie in its
    /// segment: at least one, if `from..to` is not empty and `to` at most
    /// `handles()`.
    #[inline(always)]
    pub(crate) fn run(&self, from: usize, to: usize) -> (*const TokenTree, usize) {
        let seg = if from >= self.last.start { &self.last } else { self.earlier(from) };
        let end = seg.start + seg.len;
        (seg.trees.as_ptr().wrapping_add(from - seg.start), if to < end { to } else { end } - from)
    }

    /// The earlier segment that holds `handle`, which is below the last
    /// segment's start.
    #[inline(never)]
    fn earlier(&self, handle: usize) -> &Segment {
        let segments = match &self.spill {
            Some(spill) => &spill.earlier[..],
            None => unreachable!("the last segment starts at 0 until the table spills"),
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

    /// Frees the heap's segments and forgets every tree, once none is read
    /// any more: those not moved out are the compiler's to free.
    #[inline(always)]
    pub(crate) fn release(&mut self) {
        self.last = Segment { start: 0, trees: NonNull::dangling(), len: 0, cap: 0 };
        self.spill = None;
    }
}
