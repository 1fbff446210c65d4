// The token model's delimiters and spacings as the C ABI writes them, for
// both halves of the boundary (vandrel_abi.h).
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

}  // namespace pm::abi
