// Shared helpers for the tests: lex Rust text, print streams, build streams
// by hand, and describe where tokens point.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "group_trees.hpp"
#include "source.hpp"
#include "token.hpp"
#include "tree_compare.hpp"

namespace vandrel::model {

// Tests compare texts with the texts of their tables, and failures show
// them as text.
inline bool operator==(Str text, const char* other) { return text == Str(other, strlen(other)); }
inline std::ostream& operator<<(std::ostream& os, Str text) {
  return os << std::string_view(text.ptr, text.len);
}
inline void PrintTo(Str text, std::ostream* os) {
  *os << '"' << std::string_view(text.ptr, text.len) << '"';
}

}  // namespace vandrel::model

namespace vandrel::testkit {

// Lexes `text` with `source`; a lexing failure fails the test.
inline model::TokenStream lex(testkit::TextSource& source, std::string_view text) {
  auto lexed = source.lex(text);
  if (auto* error = std::get_if<testkit::LexError>(&lexed)) {
    ADD_FAILURE() << "cannot lex `" << text << "`: " << error->to_string();
    return model::TokenStream(source.arena());
  }
  return std::get<model::TokenStream>(std::move(lexed));
}

// `text` as the printer writes it once lexed, so that expectations do not
// depend on how the printer lays out white space.
inline std::string normalized(std::string_view text) {
  testkit::TextSource source;
  return testkit::print(lex(source, text));
}

// A stream of `trees` in `arena`.
inline model::TokenStream stream_of(model::Arena& arena,
                                    std::initializer_list<model::TokenTree> trees) {
  model::TokenStream out(arena);
  for (const model::TokenTree& tree : trees) out.push(tree);
  return out;
}

// Every tree of `stream`, depth first, as "kind text spacing@span", to see
// spacing and spans that printing does not show.
inline void describe_trees(const testkit::TextSource& source, const model::TokenStream& stream,
                           std::string& out) {
  for (const model::TokenTree& tree : stream) {
    if (!out.empty()) out += ' ';
    if (const model::Group* group = tree.group()) {
      out += "group@" + source.describe(tree.span()) + "[";
      std::string inner;
      model::TokenStream copy;
      describe_trees(source, inner_trees(*group, copy), inner);
      out += inner + "]";
    } else if (const model::Punct* punct = tree.punct()) {
      out += punct->as_char();
      out += punct->spacing() == model::Spacing::Joint ? "joint" : "alone";
      out += "@" + source.describe(tree.span());
    } else if (const model::Ident* ident = tree.ident()) {
      out += as_string(ident->text()) + "@" + source.describe(tree.span());
    } else {
      out += written(*tree.literal()) + "@" + source.describe(tree.span());
    }
  }
}

inline std::string describe_trees(const testkit::TextSource& source,
                                  const model::TokenStream& stream) {
  std::string out;
  describe_trees(source, stream, out);
  return out;
}

}  // namespace vandrel::testkit
