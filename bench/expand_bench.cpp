// Expansions per second of the C++ logic alone, on trees of the text source.

#include <benchmark/benchmark.h>

#include "lexed_shape.hpp"
#include "lib.hpp"

namespace {

using vandrel::bench::ShapeKind;

// A failed expansion takes another path; it must not pass for the rewrite.
bool is_rewrite(const pm::TokenStream& out) {
  for (const pm::TokenTree& tree : out) {
    if (const pm::Ident* ident = tree.ident(); ident != nullptr && *ident == "compile_error") {
      return false;
    }
  }
  return !out.empty() && out[out.size() - 1].group(pm::Delimiter::Brace) != nullptr;
}

// Each iteration hands the entry copies of the lexed streams, as it takes
// them by value; a copy shares the trees' contents, so a body is not copied.
void BM_Expand(benchmark::State& state, ShapeKind kind) {
  pm::text::TextSource source;
  const vandrel::bench::LexedShape lexed = vandrel::bench::lex_shape(source, kind);
  if (!lexed.error.empty()) {
    state.SkipWithError(lexed.error.c_str());
    return;
  }
  if (!is_rewrite(vandrel::vandrel(lexed.args, lexed.item))) {
    state.SkipWithError("the item was not rewritten");
    return;
  }
  for (auto _ : state) {
    pm::TokenStream out = vandrel::vandrel(lexed.args, lexed.item);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_Expand, small_item, ShapeKind::SmallItem);
BENCHMARK_CAPTURE(BM_Expand, huge_body, ShapeKind::HugeBody);
BENCHMARK_CAPTURE(BM_Expand, tiny_body, ShapeKind::TinyBody);
BENCHMARK_CAPTURE(BM_Expand, attribute_heavy, ShapeKind::AttributeHeavy);

}  // namespace
