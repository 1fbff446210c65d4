//! The codes of `vandrel_abi.h`, mapped to and from `proc_macro`'s types:
//! the one place on this side where a code stands for a delimiter, a
//! spacing or a kind of tree.

use crate::abi::{VandrelTree, VandrelTrees};
use crate::abi::{
    VANDREL_DELIM_BRACE, VANDREL_DELIM_BRACKET, VANDREL_DELIM_NONE, VANDREL_DELIM_PARENTHESIS, VANDREL_SPACING_ALONE,
    VANDREL_SPACING_JOINT, VANDREL_TREE_GROUP, VANDREL_TREE_IDENT, VANDREL_TREE_LITERAL, VANDREL_TREE_PUNCT,
};
use proc_macro::{Delimiter, Spacing, TokenTree};
use std::mem::{align_of, size_of};
use std::os::raw::c_uint;

/// The delimiters, by their codes (`VANDREL_DELIM_*`).
pub(crate) const DELIMITERS: [Delimiter; 4] = {
    let mut delimiters = [Delimiter::None; 4];
    delimiters[VANDREL_DELIM_PARENTHESIS as usize] = Delimiter::Parenthesis;
    delimiters[VANDREL_DELIM_BRACE as usize] = Delimiter::Brace;
    delimiters[VANDREL_DELIM_BRACKET as usize] = Delimiter::Bracket;
    delimiters[VANDREL_DELIM_NONE as usize] = Delimiter::None;
    delimiters
};

/// The spacings, by their codes (`VANDREL_SPACING_*`).
pub(crate) const SPACINGS: [Spacing; 2] = {
    let mut spacings = [Spacing::Alone; 2];
    spacings[VANDREL_SPACING_JOINT as usize] = Spacing::Joint;
    spacings[VANDREL_SPACING_ALONE as usize] = Spacing::Alone;
    spacings
};

// A description is a `VandrelTree`, four bytes, which the table of trees
// stores as one `u32`: a constant for each kind, into which a group's
// delimiter or a punct's spacing and character go, stored once. The word
// of a group or a punct is read from a table by the value the enum gives
// its delimiter or spacing; a `match` would cost a branch and a store of
// its own for every tree in the unoptimised build that users get.
const _: () = assert!(
    size_of::<VandrelTree>() == 4 && align_of::<VandrelTree>() <= align_of::<u32>(),
    "a description is no longer one word"
);

/// Code `value` as byte `field` (0 to 3, in the order of `VandrelTree`'s
/// fields) of a description's word. The bytes of a `u32` lie in memory in
/// the order of the target's endianness: little-endian puts byte 0 lowest,
/// big-endian (s390x, say) highest.
const fn field(value: c_uint, field: u32) -> u32 {
    assert!(value <= 0xff, "a code of the header is no byte");
    let shift = if cfg!(target_endian = "little") { 8 * field } else { 24 - 8 * field };
    value << shift
}

const IDENT_WORD: u32 = field(VANDREL_TREE_IDENT, 0);
const LITERAL_WORD: u32 = field(VANDREL_TREE_LITERAL, 0);
/// Where a punct's character (field 3) goes.
const CH_SHIFT: u32 = field(1, 3).trailing_zeros();

/// A group's word, by the value of its delimiter.
const GROUP_WORDS: [u32; 4] = {
    let mut words = [0; 4];
    let mut code = 0;
    while code < DELIMITERS.len() {
        words[DELIMITERS[code] as usize] = field(VANDREL_TREE_GROUP, 0) | field(code as c_uint, 1);
        code += 1;
    }
    words
};

/// A punct's word without its character, by the value of its spacing.
const PUNCT_WORDS: [u32; 2] = {
    let mut words = [0; 2];
    words[Spacing::Joint as usize] = field(VANDREL_TREE_PUNCT, 0) | field(VANDREL_SPACING_JOINT, 2);
    words[Spacing::Alone as usize] = field(VANDREL_TREE_PUNCT, 0) | field(VANDREL_SPACING_ALONE, 2);
    words
};

/// The description of `tree` as one word. Inlined into the loop that
/// adopts every tree, where a call of its own would cost more than the
/// description.
#[inline(always)]
pub(crate) fn describe(tree: &TokenTree) -> u32 {
    match tree {
        TokenTree::Group(group) => GROUP_WORDS[group.delimiter() as usize],
        TokenTree::Ident(_) => IDENT_WORD,
        // Punctuation characters are ASCII.
        TokenTree::Punct(punct) => PUNCT_WORDS[punct.spacing() as usize] | (punct.as_char() as u8 as u32) << CH_SHIFT,
        TokenTree::Literal(_) => LITERAL_WORD,
    }
}

/// What the C++ side is handed of `len` descriptions at `words`, the first
/// under handle `first`.
#[inline(always)]
pub(crate) fn trees(words: *const u32, len: usize, first: u32) -> VandrelTrees {
    VandrelTrees { trees: words as *const VandrelTree, len, first }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// Each word reads back, as the C++ side reads it, as the fields it
    /// was made of.
    #[test]
    fn words_are_descriptions() {
        let read = |word: u32| -> VandrelTree {
            // SAFETY: four bytes, as `VandrelTree` is (asserted above).
            unsafe { std::mem::transmute(word) }
        };
        let group = read(GROUP_WORDS[Delimiter::Bracket as usize]);
        assert_eq!((group.kind as c_uint, group.delimiter as c_uint), (VANDREL_TREE_GROUP, VANDREL_DELIM_BRACKET));
        let punct = read(PUNCT_WORDS[Spacing::Joint as usize] | (b'#' as u32) << CH_SHIFT);
        assert_eq!(
            (punct.kind as c_uint, punct.spacing as c_uint, punct.ch),
            (VANDREL_TREE_PUNCT, VANDREL_SPACING_JOINT, b'#')
        );
        assert_eq!(read(IDENT_WORD).kind as c_uint, VANDREL_TREE_IDENT);
    }
}
