//! One call's side of the exchange with the C++ side: the trees it hands
//! over, their descriptions and the texts the C++ side reads, and the
//! answers to its two questions (see `callbacks`).

use crate::abi::VandrelTrees;
use crate::codes;
use crate::texts::{Texts, STACK_TEXTS};
use crate::trees::{Trees, STACK_TREES};
use crate::words::Words;
use proc_macro::{token_stream, Span, TokenTree};
use std::mem::MaybeUninit;

/// The room of a usual call on the stack, which outlives the call: it
/// takes nothing from the heap.
pub(crate) struct StackRoom {
    trees: [MaybeUninit<TokenTree>; STACK_TREES],
    words: [MaybeUninit<u32>; STACK_TREES],
    texts: [MaybeUninit<u8>; STACK_TEXTS],
}

/// A run of adopted trees: where its descriptions start, how many there
/// are, and the handle of the first.
pub(crate) struct Run {
    start: usize,
    len: usize,
    first: u32,
}

pub(crate) struct Call<'room> {
    pub(crate) trees: Trees<'room>,
    words: Words<'room>,
    texts: Texts<'room>,
    /// The question the protocol does not allow, if the C++ side asked it.
    pub(crate) refused: Option<&'static str>,
}

impl<'room> Call<'room> {
    #[inline(always)]
    pub(crate) fn new(room: &'room mut MaybeUninit<StackRoom>) -> Call<'room> {
        // The room comes uninitialised, so that nothing writes it before
        // it is used.
        // SAFETY: `StackRoom` holds only arrays of `MaybeUninit`, which any
        // bytes initialise.
        let room = unsafe { &mut *room.as_mut_ptr() };
        Call {
            trees: Trees::new(&mut room.trees),
            words: Words::new(&mut room.words),
            texts: Texts::new(&mut room.texts),
            refused: None,
        }
    }

    /// Takes the trees of `stream` under new handles and describes them, in
    /// one loop that writes each tree and its description straight into
    /// room sized from the stream's size hint.
    ///
    /// The loop is written for the unoptimised build that users get, where
    /// every value a statement makes goes through the stack: a description
    /// is one word, stored once, and the slots are written through
    /// pointers, which costs less there than a store into a slice of
    /// `MaybeUninit`.
    pub(crate) fn adopt(&mut self, mut stream: token_stream::IntoIter) -> Run {
        let start = self.words.len();
        let mut len = 0;
        loop {
            // One more than the hint, so that the room outlasts the stream
            // and its end is seen without growing again.
            let room = stream.size_hint().0.saturating_add(1);
            let tree_at = self.trees.reserve(room, len);
            let word_at = self.words.reserve(room);
            let mut n = 0;
            let mut ended = false;
            while n < room {
                match stream.next() {
                    Some(tree) => {
                        // SAFETY: slot `n` of the room of `room` each was
                        // given, which holds nothing to drop.
                        unsafe {
                            word_at.add(n).write(codes::describe(&tree));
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
            // SAFETY: the first `n` slots of each were written.
            unsafe {
                self.trees.filled(n);
                self.words.filled(n);
            }
            len += n;
            if ended {
                break;
            }
        }
        // A handle past those a `u32` numbers is handed over as the last,
        // which the C++ side refuses (it fails the call): so does a run
        // that outgrows them.
        let first = self.trees.handles() - len;
        let first = if first < u32::MAX as usize { first as u32 } else { u32::MAX };
        Run { start, len, first }
    }

    /// What the C++ side is handed of a run; valid until the next callback.
    #[inline(always)]
    pub(crate) fn run(&self, run: Run) -> VandrelTrees {
        codes::trees(self.words.at(run.start), run.len, run.first)
    }

    /// The text of an identifier, the only kind whose text the logic reads;
    /// it stays where it is until the call is released.
    pub(crate) fn text(&mut self, handle: u32) -> Option<(*const u8, usize)> {
        match self.trees.get(handle as usize) {
            Some(TokenTree::Ident(ident)) => Some(self.texts.write(ident)),
            _ => self.refuse("asked for the text of a token that is no identifier"),
        }
    }

    /// The trees inside a group, under new handles.
    pub(crate) fn contents(&mut self, handle: u32) -> Option<VandrelTrees> {
        let stream = match self.trees.get(handle as usize) {
            Some(TokenTree::Group(group)) => group.stream(),
            _ => return self.refuse("asked for the contents of a token that is no group"),
        };
        // The descriptions handed over before are read.
        self.words.clear();
        let run = self.adopt(stream.into_iter());
        Some(self.run(run))
    }

    /// Records a question the protocol does not allow (see `callbacks`).
    #[cold]
    fn refuse<T>(&mut self, what: &'static str) -> Option<T> {
        self.refused = Some(what);
        None
    }

    /// The span of the input tree that an operation names by `reference`
    /// (1 + its handle), if there is one.
    pub(crate) fn span(&self, reference: u32) -> Option<Span> {
        self.trees.get((reference as usize).wrapping_sub(1)).map(TokenTree::span)
    }

    /// Frees what the call took from the heap, once the answer is replayed:
    /// no tree, description or text is read any more.
    #[inline(always)]
    pub(crate) fn release(&mut self) {
        self.trees.release();
        self.words.clear();
        self.texts.release();
    }
}
