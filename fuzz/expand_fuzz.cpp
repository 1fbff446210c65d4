// Fuzz target for the attribute as a whole. The input is the argument text,
// a 0 byte, then the item text (no 0 byte: no arguments, all item). When
// both lex, the attribute runs on them directly and through the C ABI, and
// every answer is checked (expansion_checks.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "expansion_checks.hpp"
#include "source.hpp"

namespace vandrel::fuzz {
namespace {

// FNV-1a: picks which callback the failing compiler refuses, the same way for
// the same input.
std::uint32_t hash(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void expand_bytes(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  const std::string_view args_text = nul == std::string_view::npos ? "" : bytes.substr(0, nul);
  const std::string_view item_text = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);

  testkit::TextSource source;
  auto args = source.lex(args_text);
  auto item = source.lex(item_text);
  const auto* args_trees = std::get_if<model::TokenStream>(&args);
  const auto* item_trees = std::get_if<model::TokenStream>(&item);
  if (args_trees == nullptr || item_trees == nullptr) return;

  const model::TokenStream out = check_expansion(*args_trees, *item_trees);
  check_abi(*args_trees, *item_trees, out, hash(bytes));
}

}  // namespace
}  // namespace vandrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vandrel::fuzz::expand_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
