// Expansions per second through the C ABI, with a stand-in compiler: beside
// BM_Expand on the same shape, the difference is what crossing the boundary
// costs per call (converting descriptions to trees, callbacks, operations).

#include <benchmark/benchmark.h>

#include <string_view>

#include "lexed_shape.hpp"
#include "stand_in_compiler.hpp"
#include "vandrel_abi.h"

namespace vandrel::bench {
namespace {

// A failed expansion takes another path; it must not pass for the rewrite.
bool is_rewrite(const VandrelOutput& out) {
  if (out.failure != nullptr || out.len == 0) return false;
  for (std::size_t i = 0; i < out.len; ++i) {
    const VandrelOp& op = out.ops[i];
    if (op.kind == VANDREL_OP_IDENT && std::string_view(op.text, op.len) == "compile_error") {
      return false;
    }
  }
  return true;
}

void BM_AbiExpand(benchmark::State& state, ShapeKind kind) {
  testkit::TextSource source;
  const LexedShape lexed = lex_shape(source, kind);
  if (!lexed.error.empty()) {
    state.SkipWithError(lexed.error.c_str());
    return;
  }
  testkit::StandInCompiler compiler(lexed.args, lexed.item);
  VandrelOutput first{};
  compiler.call(first);
  const bool rewritten = is_rewrite(first);
  vandrel_output_free(&first);
  if (!rewritten) {
    state.SkipWithError("the item was not rewritten");
    return;
  }
  // The compiler answers from tables it built when it was made.
  for (auto _ : state) {
    VandrelOutput out{};
    compiler.call(out);
    benchmark::DoNotOptimize(out.ops);
    vandrel_output_free(&out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_AbiExpand, small_item, ShapeKind::SmallItem);
BENCHMARK_CAPTURE(BM_AbiExpand, huge_body, ShapeKind::HugeBody);
BENCHMARK_CAPTURE(BM_AbiExpand, tiny_body, ShapeKind::TinyBody);
BENCHMARK_CAPTURE(BM_AbiExpand, attribute_heavy, ShapeKind::AttributeHeavy);

}  // namespace
}  // namespace vandrel::bench
