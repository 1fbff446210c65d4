// Fuzz target for the text lexer alone: any bytes give a stream or a
// LexError, in bounded time (libFuzzer's -timeout catches a hang), and a
// stream prints as text that lexes back to the same trees.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "expansion_checks.hpp"
#include "require.hpp"
#include "text_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pm::text::TextSource source;
  auto lexed = source.lex(text);
  if (const auto* error = std::get_if<pm::text::LexError>(&lexed)) {
    vandrel::fuzz::require(!error->message.empty(), "a LexError without a message");
    vandrel::fuzz::require(error->line >= 1 && error->column >= 1,
                           "a LexError without a position");
    return 0;
  }
  vandrel::fuzz::check_reprints(std::get<pm::TokenStream>(lexed));
  return 0;
}
