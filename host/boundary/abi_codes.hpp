// The token model's delimiters and spacings as the C ABI writes them, for
// both halves of the boundary (vandrel_abi.h), and the layout of the ABI's
// structs, which host/boundary/lib.rs checks against the same numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "token.hpp"
#include "vandrel_abi.h"

namespace pm::abi {

inline uint8_t delimiter_code(Delimiter delimiter) {
  switch (delimiter) {
    case Delimiter::Parenthesis: return VANDREL_DELIM_PARENTHESIS;
    case Delimiter::Brace: return VANDREL_DELIM_BRACE;
    case Delimiter::Bracket: return VANDREL_DELIM_BRACKET;
    case Delimiter::None: break;
  }
  return VANDREL_DELIM_NONE;
}

// False for a code that names no delimiter.
inline bool delimiter_from_code(uint8_t code, Delimiter* delimiter) {
  switch (code) {
    case VANDREL_DELIM_PARENTHESIS: *delimiter = Delimiter::Parenthesis; return true;
    case VANDREL_DELIM_BRACE: *delimiter = Delimiter::Brace; return true;
    case VANDREL_DELIM_BRACKET: *delimiter = Delimiter::Bracket; return true;
    case VANDREL_DELIM_NONE: *delimiter = Delimiter::None; return true;
    default: return false;
  }
}

inline uint8_t spacing_code(Spacing spacing) {
  return spacing == Spacing::Joint ? VANDREL_SPACING_JOINT : VANDREL_SPACING_ALONE;
}

inline Spacing spacing_from_code(uint8_t code) {
  return code == VANDREL_SPACING_JOINT ? Spacing::Joint : Spacing::Alone;
}

// The layout both halves assume; a pointer and a size_t are one word.
inline constexpr size_t kWord = sizeof(void*);
static_assert(sizeof(size_t) == kWord);
static_assert(sizeof(VandrelTree) == 4 && alignof(VandrelTree) == 1);
static_assert(offsetof(VandrelTree, kind) == 0 && offsetof(VandrelTree, delimiter) == 1 &&
              offsetof(VandrelTree, spacing) == 2 && offsetof(VandrelTree, ch) == 3);
static_assert(offsetof(VandrelTrees, trees) == 0 && offsetof(VandrelTrees, len) == kWord &&
              offsetof(VandrelTrees, first) == 2 * kWord && sizeof(VandrelTrees) == 3 * kWord);
static_assert(offsetof(VandrelCallbacks, ctx) == 0 && offsetof(VandrelCallbacks, text) == kWord &&
              offsetof(VandrelCallbacks, contents) == 2 * kWord &&
              sizeof(VandrelCallbacks) == 3 * kWord);
static_assert(offsetof(VandrelOp, kind) == 0 && offsetof(VandrelOp, delimiter) == 1 &&
              offsetof(VandrelOp, spacing) == 2 && offsetof(VandrelOp, ch) == 3 &&
              offsetof(VandrelOp, flags) == 4 && offsetof(VandrelOp, handle) == 8 &&
              offsetof(VandrelOp, span) == 12 && offsetof(VandrelOp, text) == 16 &&
              offsetof(VandrelOp, len) == 16 + kWord && sizeof(VandrelOp) == 16 + 2 * kWord);
static_assert(offsetof(VandrelOutput, ops) == 0 && offsetof(VandrelOutput, len) == kWord &&
              offsetof(VandrelOutput, trees) == 2 * kWord &&
              offsetof(VandrelOutput, failure) == 3 * kWord &&
              offsetof(VandrelOutput, failure_len) == 4 * kWord &&
              offsetof(VandrelOutput, owner) == 5 * kWord && sizeof(VandrelOutput) == 6 * kWord);

}  // namespace pm::abi
