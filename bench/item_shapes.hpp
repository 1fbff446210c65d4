// The items the C++ benchmarks expand: the same three shapes as the crates
// that bench/run.py hands to rustc, as one item each with its arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// vandrel::bench: the C++ benchmarks and the items they expand.
namespace vandrel::bench {

struct Shape {
  std::string args;  // the tokens inside `#[vandrel(...)]`
  std::string item;  // the item after that attribute
};

enum class ShapeKind { SmallItem, HugeBody, TinyBody, AttributeHeavy };

// One attribute and a one-line body.
inline std::string small_item() {
  return "#[inline]\n"
         "pub fn f(x: u32) -> u32 { x.wrapping_mul(3).wrapping_add(7) }\n";
}

// `let a = x + 1; (let a = a + 1;)* a * 2`: ten tokens, plus seven for every
// step, so `body_tokens` rounds down to 10 + 7n.
inline std::string one_function(std::size_t body_tokens) {
  std::string item = "pub fn body(x: u64) -> u64 { let a = x + 1;";
  for (std::size_t n = 10; n + 7 <= body_tokens; n += 7) item += " let a = a + 1;";
  item += " a * 2 }\n";
  return item;
}

// Ten attributes, three of them doc comments.
inline std::string attribute_heavy_item() {
  return "/// Scales `x` by 7.\n"
         "///\n"
         "/// Kept small on purpose.\n"
         "#[doc(alias = \"scale_7\")]\n"
         "#[inline]\n"
         "#[must_use]\n"
         "#[allow(dead_code, clippy::needless_return)]\n"
         "#[deny(unsafe_code)]\n"
         "#[warn(unused_variables)]\n"
         "#[cold]\n"
         "pub fn g(x: u32) -> u32 { x.wrapping_mul(7) }\n";
}

inline Shape shape(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::SmallItem: return {"allow_not_macro", small_item()};
    case ShapeKind::HugeBody: return {"allow_not_macro", one_function(300'000)};
    case ShapeKind::TinyBody: return {"allow_not_macro", one_function(10)};
    case ShapeKind::AttributeHeavy: return {"allow_not_macro", attribute_heavy_item()};
  }
  return {};
}

}  // namespace vandrel::bench
