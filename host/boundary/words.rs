//! The descriptions of the trees of the runs handed to the C++ side, each
//! a `VandrelTree` stored as one word (see `codes::describe`). The C++ side
//! reads a run's descriptions as it gets them, so one buffer serves every
//! run: on the stack, until a run outgrows it.

use crate::trees::STACK_TREES;
use std::marker::PhantomData;
use std::mem::MaybeUninit;
use std::ptr::{self, NonNull};

pub(crate) struct Words<'room> {
    /// Room for `cap` words, of which the first `len` are written: the
    /// stack's room, or `heap`'s.
    at: NonNull<u32>,
    len: usize,
    cap: usize,
    /// The stack's room, of `STACK_TREES` words.
    stack: NonNull<u32>,
    /// The heap's, once a run outgrew the stack's.
    heap: Option<Vec<u32>>,
    room: PhantomData<&'room mut [MaybeUninit<u32>; STACK_TREES]>,
}

impl<'room> Words<'room> {
    #[inline(always)]
    pub(crate) fn new(room: &'room mut [MaybeUninit<u32>; STACK_TREES]) -> Words<'room> {
        let at = NonNull::from(room).cast();
        Words { at, len: 0, cap: STACK_TREES, stack: at, heap: None, room: PhantomData }
    }

    /// How many words are written.
    #[inline(always)]
    pub(crate) fn len(&self) -> usize {
        self.len
    }

    /// Where word `at` is, `at` being at most the length.
    #[inline(always)]
    pub(crate) fn at(&self, at: usize) -> *const u32 {
        self.at.as_ptr().wrapping_add(at)
    }

    /// Room for `room` more words: where the first of them goes. The words
    /// move when the room grows, which only the run under way and those not
    /// yet handed over notice.
    #[inline(always)]
    pub(crate) fn reserve(&mut self, room: usize) -> *mut u32 {
        if self.cap - self.len < room {
            self.grow(room);
        }
        self.at.as_ptr().wrapping_add(self.len)
    }

    /// Counts the `n` words that the caller wrote into the room from
    /// `reserve`.
    ///
    /// # Safety
    /// `n` is at most the room asked of the last `reserve`, and the caller
    /// wrote the first `n` words it gave.
    #[inline(always)]
    pub(crate) unsafe fn filled(&mut self, n: usize) {
        self.len += n;
    }

    #[cold]
    #[inline(never)]
    fn grow(&mut self, room: usize) {
        let cap = self.len.saturating_add(room).max(self.cap.saturating_mul(2));
        let mut heap = Vec::with_capacity(cap);
        let at = NonNull::new(heap.as_mut_ptr()).expect("a vector's room is never null");
        // SAFETY: the new room holds the words written so far.
        unsafe { ptr::copy_nonoverlapping(self.at.as_ptr(), at.as_ptr(), self.len) };
        self.at = at;
        self.cap = cap;
        self.heap = Some(heap);
    }

    /// Forgets every word, once the C++ side has read them: the room goes
    /// back to the stack's, as the runs of groups' contents are mostly short.
    #[inline(always)]
    pub(crate) fn clear(&mut self) {
        self.len = 0;
        if self.cap != STACK_TREES {
            self.at = self.stack;
            self.cap = STACK_TREES;
            self.heap = None;
        }
    }
}
