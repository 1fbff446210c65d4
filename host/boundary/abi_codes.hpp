// The token model's delimiters and spacings as the C ABI writes them, for
// both halves of the boundary (vandrel_abi.h), and the layout of the ABI's
// structs, which host/boundary/lib.rs checks against the same numbers.
#pragma once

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
static_assert(__builtin_offsetof(VandrelTree, kind) == 0 &&
              __builtin_offsetof(VandrelTree, delimiter) == 1 &&
              __builtin_offsetof(VandrelTree, spacing) == 2 &&
              __builtin_offsetof(VandrelTree, ch) == 3);
static_assert(__builtin_offsetof(VandrelTrees, trees) == 0 &&
              __builtin_offsetof(VandrelTrees, len) == kWord &&
              __builtin_offsetof(VandrelTrees, first) == 2 * kWord &&
              sizeof(VandrelTrees) == 3 * kWord);
static_assert(__builtin_offsetof(VandrelCallbacks, ctx) == 0 &&
              __builtin_offsetof(VandrelCallbacks, text) == kWord &&
              __builtin_offsetof(VandrelCallbacks, contents) == 2 * kWord &&
              sizeof(VandrelCallbacks) == 3 * kWord);
static_assert(
    __builtin_offsetof(VandrelOp, kind) == 0 && __builtin_offsetof(VandrelOp, delimiter) == 1 &&
    __builtin_offsetof(VandrelOp, spacing) == 2 && __builtin_offsetof(VandrelOp, ch) == 3 &&
    __builtin_offsetof(VandrelOp, flags) == 4 && __builtin_offsetof(VandrelOp, handle) == 8 &&
    __builtin_offsetof(VandrelOp, span) == 12 && __builtin_offsetof(VandrelOp, text) == 16 &&
    __builtin_offsetof(VandrelOp, len) == 16 + kWord && sizeof(VandrelOp) == 16 + 2 * kWord);
static_assert(__builtin_offsetof(VandrelOutput, ops) == 0 &&
              __builtin_offsetof(VandrelOutput, len) == kWord &&
              __builtin_offsetof(VandrelOutput, trees) == 2 * kWord &&
              __builtin_offsetof(VandrelOutput, failure) == 3 * kWord &&
              __builtin_offsetof(VandrelOutput, failure_len) == 4 * kWord &&
              __builtin_offsetof(VandrelOutput, owner) == 5 * kWord &&
              sizeof(VandrelOutput) == 6 * kWord);

}  // namespace pm::abi
