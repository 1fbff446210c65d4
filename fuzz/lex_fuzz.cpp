// Fuzz target for the text lexer alone: any bytes give a stream or a
// LexError, in bounded time (libFuzzer's -timeout catches a hang); a stream
// prints as text that lexes back to the same trees, and every span points
// at the bytes of its token, at the right line and column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "expansion_checks.hpp"
#include "group_trees.hpp"
#include "require.hpp"
#include "source.hpp"
#include "tree_compare.hpp"

namespace vandrel::fuzz {
namespace {

// Line and column (1-based, in characters) of byte `at`, counted afresh.
// A byte order mark at the start is not part of the text, as for rustc.
void position(std::string_view text, std::uint32_t at, std::uint32_t& line, std::uint32_t& column) {
  line = 1;
  column = 1;
  const std::uint32_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (std::uint32_t i = start; i < at; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
}

bool is_comment(std::string_view bytes) {
  return bytes.substr(0, 2) == "//" || bytes.substr(0, 2) == "/*";
}

// Checks the spans of `stream`, which lies within bytes [lo, hi) of `text`.
void check_spans(const testkit::TextSource& source, std::string_view text,
                 const model::TokenStream& stream, std::uint32_t lo, std::uint32_t hi) {
  std::uint32_t after_previous = lo;
  std::uint32_t comment_lo = UINT32_MAX;
  for (const model::TokenTree& tree : stream) {
    const auto info = source.info(tree.span());
    require(info.has_value(), "a lexed token without span information");
    require(tree.source() == &source.token_source(), "a lexed token of another source");
    require(info->text == 0, "a span of the wrong text");
    require(info->lo < info->hi && info->hi <= hi, "a span outside its place");
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    position(text, info->lo, line, column);
    require(line == info->line && column == info->column, "a wrong start line or column");
    position(text, info->hi, line, column);
    require(line == info->end_line && column == info->end_column, "a wrong end line or column");

    const std::string_view bytes = text.substr(info->lo, info->hi - info->lo);
    // A doc comment becomes several tokens, all of them at the comment.
    const bool same_comment = is_comment(bytes) && info->lo == comment_lo;
    require(same_comment || info->lo >= after_previous, "tokens out of order or overlapping");
    after_previous = info->hi;
    comment_lo = is_comment(bytes) ? info->lo : UINT32_MAX;
    if (const model::Group* group = tree.group()) {
      if (is_comment(bytes)) continue;  // the brackets of a doc comment
      const char open = group->delimiter() == model::Delimiter::Parenthesis ? '('
                        : group->delimiter() == model::Delimiter::Brace     ? '{'
                                                                            : '[';
      const char close = open == '(' ? ')' : open == '{' ? '}' : ']';
      require(bytes.front() == open && bytes.back() == close,
              "a group's span does not cover its delimiters");
      model::TokenStream copy;
      check_spans(source, text, testkit::inner_trees(*group, copy), info->lo + 1, info->hi - 1);
    } else if (const model::Ident* ident = tree.ident()) {
      require(is_comment(bytes) || bytes == testkit::as_string(ident->text()),
              "an identifier's span holds other text");
    } else if (const model::Literal* literal = tree.literal()) {
      require(is_comment(bytes) || bytes == testkit::as_string(literal->text()),
              "a literal's span holds other text");
    } else {
      require(is_comment(bytes) || bytes == std::string(1, tree.punct()->as_char()),
              "a punct's span holds another character");
    }
  }
}

void lex_bytes(std::string_view text) {
  testkit::TextSource source;
  auto lexed = source.lex(text);
  if (const auto* error = std::get_if<testkit::LexError>(&lexed)) {
    require(!error->message.empty(), "a LexError without a message");
    require(error->line >= 1 && error->column >= 1, "a LexError without a position");
    return;
  }
  const auto& stream = std::get<model::TokenStream>(lexed);
  check_spans(source, text, stream, 0, static_cast<std::uint32_t>(text.size()));
  check_reprints(stream);
}

}  // namespace
}  // namespace vandrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vandrel::fuzz::lex_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
