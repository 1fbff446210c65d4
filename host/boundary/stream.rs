//! One stream of the answer, the top level or a group's, as an iterator
//! that `TokenStream`'s `FromIterator` collects straight from the
//! operations, with no vector of its own. `for_each`, the only method that
//! `FromIterator` calls, hands each made tree on as the replay makes it and
//! moves each input run in a plain loop.

use crate::replay::{Replay, Sink};
use proc_macro::TokenTree;

pub(crate) struct Stream<'s, 'a, 'room> {
    replay: &'s mut Replay<'a, 'room>,
    /// How many trees the answer says the stream holds, within the bound
    /// any stream keeps to (see `Replay::most`), to size it once.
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

impl<'s, 'a, 'room> Stream<'s, 'a, 'room> {
    pub(crate) fn new(replay: &'s mut Replay<'a, 'room>, len: usize, in_group: bool) -> Stream<'s, 'a, 'room> {
        let len = if len < replay.most { len } else { replay.most };
        Stream { replay, len, in_group, pending: Pending { from: 0, to: 0, made: None }, ended: false }
    }

    /// The stream has every tree. The heap's part of the call is released
    /// as the top-level stream has taken its last tree, before the compiler
    /// builds that stream: on a huge item, it is about the item's size.
    fn end(&mut self) {
        self.ended = true;
        if !self.in_group {
            self.replay.call.release();
        }
    }
}

/// `next` takes one operation at a time.
impl Sink for Pending {
    fn tree(&mut self, tree: TokenTree) {
        self.made = Some(tree);
    }

    fn input(&mut self, _: &Replay<'_, '_>, from: usize, to: usize) {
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
    fn input(&mut self, replay: &Replay<'_, '_>, mut from: usize, to: usize) {
        while from != to {
            let (mut tree, n) = replay.call.trees.run(from, to);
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

impl Iterator for Stream<'_, '_, '_> {
    type Item = TokenTree;

    fn next(&mut self) -> Option<TokenTree> {
        loop {
            let pending = &mut self.pending;
            if pending.from != pending.to {
                let (tree, _) = self.replay.call.trees.run(pending.from, pending.to);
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
