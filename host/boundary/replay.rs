//! The replay of an answer: its operations read once, in order, each
//! checked against the protocol before any tree it names moves, and turned
//! into the trees of the output stream (see `stream`).
//!
//! The loops index slices rather than follow raw pointers: unoptimised,
//! with debug assertions, each read through a raw pointer is checked for
//! alignment, where an index is checked against the length only.

use crate::abi::{
    VandrelOp, VANDREL_OP_CLOSE, VANDREL_OP_IDENT, VANDREL_OP_INPUT, VANDREL_OP_OPEN, VANDREL_OP_PUNCT,
    VANDREL_OP_STRING, VANDREL_SPAN_CALL_SITE,
};
use crate::call::Call;
use crate::codes::{DELIMITERS, SPACINGS};
use crate::output::{broken, text};
use crate::stream::Stream;
use proc_macro::{Group, Ident, Literal, Punct, Span, TokenStream, TokenTree};
use std::os::raw::c_uint;

pub(crate) struct Replay<'a, 'room> {
    /// The call's trees, which input runs move out of the table, and the
    /// texts the answer may point into.
    pub(crate) call: Call<'room>,
    /// The operations, and the next.
    ops: &'a [VandrelOp],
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
    pub(crate) most: usize,
}

/// Where the replay puts the trees of a stream.
pub(crate) trait Sink {
    /// A made tree.
    fn tree(&mut self, tree: TokenTree);
    /// The input trees with handles `from..to`, each to be moved out of the
    /// table once (`Replay::step` checked that none was before).
    fn input(&mut self, replay: &Replay<'_, '_>, from: usize, to: usize);
}

impl<'a, 'room> Replay<'a, 'room> {
    /// The output stream that `ops` describe, `trees` of them at the top
    /// level.
    pub(crate) fn collect(call: Call<'room>, ops: &'a [VandrelOp], trees: usize) -> TokenStream {
        // The spans that made tokens name; the rest of the answer is
        // checked as it is replayed.
        let mut spans = Vec::new();
        let mut at = 0;
        while at < ops.len() {
            let op = &ops[at];
            at = at.wrapping_add(1);
            let kind = op.kind as c_uint;
            if op.span != VANDREL_SPAN_CALL_SITE && kind != VANDREL_OP_INPUT && kind != VANDREL_OP_CLOSE {
                match call.span(op.span) {
                    Some(span) => spans.push(span),
                    None => broken("named the span of an unknown token"),
                }
            }
        }
        let mut replay = Replay {
            most: call.trees.handles().saturating_add(ops.len()),
            call,
            ops,
            at: 0,
            end_of_runs: 0,
            in_order: true,
            call_site: Span::call_site(),
            spans,
            next_span: 0,
        };
        Stream::new(&mut replay, trees, false).collect()
    }

    /// Replays the next operation of a stream into `sink`, and says whether
    /// there was one: the top level ends after the last operation, a group
    /// at its CLOSE. Anything the protocol does not allow is refused here,
    /// before any tree it names moves.
    pub(crate) fn step<S: Sink>(&mut self, in_group: bool, sink: &mut S) -> bool {
        let ops = self.ops;
        let at = self.at;
        if at == ops.len() {
            if in_group {
                broken("left a group open");
            }
            return false;
        }
        let op = &ops[at];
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
                if n == 0 || to > self.call.trees.handles() {
                    broken("returned an unknown token");
                }
                if from < self.end_of_runs {
                    self.in_order = false;
                }
                if !self.in_order {
                    check_disjoint(&ops[..at], from, to);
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
                // SAFETY: the text lives as long as the answer.
                sink.tree(TokenTree::Ident(Ident::new(unsafe { text(op, op.text, op.len) }, span)));
            }
            VANDREL_OP_PUNCT => {
                if op.spacing as usize >= SPACINGS.len() {
                    broken("returned a punct of an unknown spacing");
                }
                let mut punct = Punct::new(op.ch as char, SPACINGS[op.spacing as usize]);
                if named {
                    punct.set_span(self.named_span());
                }
                sink.tree(TokenTree::Punct(punct));
            }
            VANDREL_OP_STRING => {
                // SAFETY: as above.
                let mut literal = Literal::string(unsafe { text(op, op.text, op.len) });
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
}

/// Fails if an input run of `ops` shares a tree with `from..to`: no tree
/// goes back twice. Only for an answer whose runs are not in the order of
/// their handles, which the logic does not write; quadratic in the runs.
#[cold]
fn check_disjoint(ops: &[VandrelOp], from: usize, to: usize) {
    for op in ops {
        let start = op.handle as usize;
        if op.kind as c_uint == VANDREL_OP_INPUT && from < start.saturating_add(op.len) && start < to {
            broken("returned a token twice");
        }
    }
}
