//! The texts of identifiers handed to the C++ side, written where they
//! stay until the call ends: first into the call's room on the stack, then
//! into blocks from the heap shared by the texts that follow.

use proc_macro::Ident;
use std::fmt;
use std::marker::PhantomData;
use std::mem::MaybeUninit;
use std::ptr::{self, NonNull};

/// How many bytes of texts a call keeps on the stack: the identifiers the
/// logic reads of a usual function are a few words.
pub(crate) const STACK_TEXTS: usize = 256;
/// The size of a block of texts on the heap, which many texts share: a
/// call takes a block for every few hundred texts, not one for each.
const BLOCK: usize = 4096;

/// Where texts go. A text, once written, never moves.
pub(crate) struct Texts<'room> {
    /// The room left for the next texts: `left` bytes at `at`, the end of
    /// the stack's room or of the last block of `blocks` that is shared.
    at: NonNull<u8>,
    left: usize,
    /// The heap's blocks, once the stack's room ran out; texts point into
    /// them until they drop.
    blocks: Option<Vec<Vec<u8>>>,
    /// The stack's room, which texts point into, outlives this.
    room: PhantomData<&'room mut [MaybeUninit<u8>; STACK_TEXTS]>,
}

impl<'room> Texts<'room> {
    #[inline(always)]
    pub(crate) fn new(room: &'room mut [MaybeUninit<u8>; STACK_TEXTS]) -> Texts<'room> {
        Texts { at: NonNull::from(room).cast(), left: STACK_TEXTS, blocks: None, room: PhantomData }
    }

    /// The text of `ident`, which stays where it is until `self` drops or
    /// is released.
    pub(crate) fn write(&mut self, ident: &Ident) -> (*const u8, usize) {
        let mut room = Room { at: self.at.as_ptr(), left: self.left };
        // `fmt::write` itself, not `write!`, which would go through a
        // default method instantiated here.
        if let Ok(()) = fmt::write(&mut room, format_args!("{}", ident)) {
            let text = (self.at.as_ptr() as *const u8, self.left - room.left);
            // SAFETY: within the room, past `at`, which is not null.
            self.at = unsafe { NonNull::new_unchecked(room.at) };
            self.left = room.left;
            return text;
        }
        self.write_in_block(ident)
    }

    /// Writes the text into a new block of `BLOCK` bytes, which the texts
    /// after it share, or, when it is longer, into one of its own at most
    /// twice as large as it needs.
    #[cold]
    #[inline(never)]
    fn write_in_block(&mut self, ident: &Ident) -> (*const u8, usize) {
        let mut bytes = BLOCK;
        loop {
            let mut block = Vec::with_capacity(bytes);
            let at = NonNull::new(block.as_mut_ptr()).expect("a vector's room is never null");
            let mut room = Room { at: at.as_ptr(), left: bytes };
            if let Ok(()) = fmt::write(&mut room, format_args!("{}", ident)) {
                self.blocks.get_or_insert_with(Vec::new).push(block);
                if bytes == BLOCK {
                    // SAFETY: within the block, past `at`, which is not
                    // null.
                    self.at = unsafe { NonNull::new_unchecked(room.at) };
                    self.left = room.left;
                }
                return (at.as_ptr() as *const u8, bytes - room.left);
            }
            // Too small: the block goes, with what of the text it took.
            bytes = bytes.saturating_mul(2);
        }
    }

    /// Frees the heap's blocks, once no text is read any more.
    #[inline(always)]
    pub(crate) fn release(&mut self) {
        self.left = 0;
        self.blocks = None;
    }
}

/// Text written into `left` bytes of room at `at`: a text that does not
/// fit fails the write, so that the room never moves.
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
        // SAFETY: `len` bytes of room are left at `at`, and nothing else
        // points there yet.
        unsafe { ptr::copy_nonoverlapping(text.as_ptr(), self.at, len) };
        self.at = self.at.wrapping_add(len);
        self.left -= len;
        Ok(())
    }
}
