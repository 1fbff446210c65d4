// Expansions per second of the C++ logic alone, on trees of the text source.

#include <benchmark/benchmark.h>

#include "lexed_shape.hpp"
#include "lib.hpp"
#include "source.hpp"

namespace vandrel::bench {
namespace {

// A failed expansion takes another path; it must not pass for the rewrite.
bool is_rewrite(const model::TokenStream& out) {
  for (const model::TokenTree& tree : out) {
    if (const model::Ident* ident = tree.ident(); ident != nullptr && *ident == "compile_error") {
      return false;
    }
  }
  return !out.empty() && out[out.size() - 1].group(model::Delimiter::Brace) != nullptr;
}

// Room for what one expansion makes, as the C ABI gives a call.
constexpr std::size_t kRoom = 16384;

// One expansion in an arena of its own, as a call through the C ABI has:
// the entry gets copies of the lexed top-level trees (a group's trees stay
// where they are), and what it makes, the groups' contents it reads
// included, is released when it returns.
template <typename Use>
void expand_once(testkit::TextSource& source, const LexedShape& lexed, Use use) {
  alignas(model::Arena::kAlign) char room[kRoom];
  model::Arena arena(room, sizeof room);
  const testkit::TextSource::ArenaScope scope(source, arena);
  model::TokenStream args(arena);
  args.extend(lexed.args);
  model::TokenStream item(arena);
  item.extend(lexed.item);
  use(logic::vandrel(model::moved(args), model::moved(item)));
}

void BM_Expand(benchmark::State& state, ShapeKind kind) {
  testkit::TextSource source;
  const LexedShape lexed = lex_shape(source, kind);
  if (!lexed.error.empty()) {
    state.SkipWithError(lexed.error.c_str());
    return;
  }
  bool rewritten = false;
  expand_once(source, lexed, [&](const model::TokenStream& out) { rewritten = is_rewrite(out); });
  if (!rewritten) {
    state.SkipWithError("the item was not rewritten");
    return;
  }
  for (auto _ : state) {
    expand_once(source, lexed,
                [](const model::TokenStream& out) { benchmark::DoNotOptimize(out); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_Expand, small_item, ShapeKind::SmallItem);
BENCHMARK_CAPTURE(BM_Expand, huge_body, ShapeKind::HugeBody);
BENCHMARK_CAPTURE(BM_Expand, tiny_body, ShapeKind::TinyBody);
BENCHMARK_CAPTURE(BM_Expand, attribute_heavy, ShapeKind::AttributeHeavy);

}  // namespace
}  // namespace vandrel::bench
