// The token model's kinds, delimiters and spacings as the C ABI writes them,
// for the C++ side of the boundary and for the in-process hosts of the tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <optional>

#include "token.hpp"
#include "vandrel_abi.h"

namespace pm::abi {

inline std::uint8_t delimiter_code(Delimiter delimiter) {
  switch (delimiter) {
    case Delimiter::Parenthesis: return VANDREL_DELIM_PARENTHESIS;
    case Delimiter::Brace: return VANDREL_DELIM_BRACE;
    case Delimiter::Bracket: return VANDREL_DELIM_BRACKET;
    case Delimiter::None: break;
  }
  return VANDREL_DELIM_NONE;
}

// Empty for a code that names no delimiter.
inline std::optional<Delimiter> delimiter_from_code(std::uint8_t code) {
  switch (code) {
    case VANDREL_DELIM_PARENTHESIS: return Delimiter::Parenthesis;
    case VANDREL_DELIM_BRACE: return Delimiter::Brace;
    case VANDREL_DELIM_BRACKET: return Delimiter::Bracket;
    case VANDREL_DELIM_NONE: return Delimiter::None;
    default: return std::nullopt;
  }
}

inline std::uint8_t spacing_code(Spacing spacing) {
  return spacing == Spacing::Joint ? VANDREL_SPACING_JOINT : VANDREL_SPACING_ALONE;
}

// A tree described the way the Rust host describes the trees it hands over.
inline VandrelTree describe(const TokenTree& tree) {
  VandrelTree d{};
  if (const Group* group = tree.group()) {
    d.kind = VANDREL_TREE_GROUP;
    d.delimiter = delimiter_code(group->delimiter());
  } else if (const Punct* punct = tree.punct()) {
    d.kind = VANDREL_TREE_PUNCT;
    d.spacing = spacing_code(punct->spacing());
    d.ch = static_cast<std::uint8_t>(punct->as_char());
  } else {
    d.kind = tree.ident() != nullptr ? VANDREL_TREE_IDENT : VANDREL_TREE_LITERAL;
  }
  return d;
}

}  // namespace pm::abi
