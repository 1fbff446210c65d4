// Shared helpers for the tests: lex Rust text, print streams, and describe
// where tokens point.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "text_source.hpp"
#include "token.hpp"

namespace vandrel::testing {

// Lexes `text` with `source`; a lexing failure fails the test.
inline pm::TokenStream lex(pm::text::TextSource& source, std::string_view text) {
  auto lexed = source.lex(text);
  if (auto* error = std::get_if<pm::text::LexError>(&lexed)) {
    ADD_FAILURE() << "cannot lex `" << text << "`: " << error->to_string();
    return {};
  }
  return std::get<pm::TokenStream>(std::move(lexed));
}

// `text` as the printer writes it once lexed, so that expectations do not
// depend on how the printer lays out white space.
inline std::string normalized(std::string_view text) {
  pm::text::TextSource source;
  return pm::text::print(lex(source, text));
}

// Every tree of `stream`, depth first, as "kind text spacing@span", to see
// spacing and spans that printing does not show.
inline void describe_trees(const pm::text::TextSource& source,
                           const pm::TokenStream& stream, std::string& out) {
  for (const pm::TokenTree& tree : stream) {
    if (!out.empty()) out += ' ';
    if (const pm::Group* group = tree.group()) {
      out += "group@" + source.describe(tree.span()) + "[";
      std::string inner;
      describe_trees(source, group->stream(), inner);
      out += inner + "]";
    } else if (const pm::Punct* punct = tree.punct()) {
      out += punct->as_char();
      out += punct->spacing() == pm::Spacing::Joint ? "joint" : "alone";
      out += "@" + source.describe(tree.span());
    } else if (const pm::Ident* ident = tree.ident()) {
      out += std::string(ident->text()) + "@" + source.describe(tree.span());
    } else {
      out += std::string(tree.literal()->text()) + "@" +
             source.describe(tree.span());
    }
  }
}

inline std::string describe_trees(const pm::text::TextSource& source,
                                  const pm::TokenStream& stream) {
  std::string out;
  describe_trees(source, stream, out);
  return out;
}

}  // namespace vandrel::testing
