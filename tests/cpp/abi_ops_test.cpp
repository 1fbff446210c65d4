// The operations an answer is written as: which input trees go back in one
// run, which use of a tree is its last, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi_ops.hpp"
#include "token.hpp"

namespace pm::abi {
namespace {

// Input trees with handles 0..kHandles-1 that are never asked for anything.
Str no_text(const void*, std::uint32_t) { return Str(); }
TokenStream no_contents(const void*, std::uint32_t) { return TokenStream(); }

struct Source {
  Arena arena;
  TokenSource source{this, &arena, &no_text, &no_contents};
};

constexpr std::uint32_t kHandles = 8;

TokenTree input(const Source& source, std::uint32_t handle) {
  return Ident::from_source(Span::from_raw(handle + 1), &source.source, handle, "x");
}

// The operations for `result`, written in `arena`.
Vec<VandrelOp> write(const Source& source, std::uint32_t handles, const TokenStream& result,
                     Arena& arena) {
  Vec<VandrelOp> ops(arena);
  write_ops(source.source, handles, result, ops);
  return ops;
}

// INPUT as `in<first>` or `in<first>..<last>`, `*` when it is the last use,
// `@<span>` when respanned; made tokens as `:` `(` `)` and their text.
std::string render(const Vec<VandrelOp>& ops) {
  std::string out;
  for (const VandrelOp& op : ops) {
    if (!out.empty()) out += ' ';
    switch (op.kind) {
      case VANDREL_OP_INPUT:
        out += "in" + std::to_string(op.handle);
        if (op.len != 1) out += ".." + std::to_string(op.handle + op.len - 1);
        if ((op.flags & VANDREL_FLAG_LAST_USE) != 0) out += '*';
        if ((op.flags & VANDREL_FLAG_RESPAN) != 0) out += '@' + std::to_string(op.span);
        break;
      case VANDREL_OP_OPEN: out += '('; break;
      case VANDREL_OP_CLOSE: out += ')'; break;
      case VANDREL_OP_IDENT: out += std::string(op.text, op.len); break;
      case VANDREL_OP_PUNCT: out += static_cast<char>(op.ch); break;
      default: out += '?';
    }
  }
  return out;
}

struct RunCase {
  const char* name;
  std::vector<std::uint32_t> handles;  // the answer's trees, by handle
  std::uint32_t respanned;             // a handle whose tree is respanned, or kNoHandle
  const char* ops;
};

class WriteOps : public ::testing::TestWithParam<RunCase> {};

TEST_P(WriteOps, GroupsRunsAndMarksLastUses) {
  const RunCase& c = GetParam();
  const Source source;
  Arena arena;
  TokenStream result(arena);
  for (std::uint32_t handle : c.handles) {
    TokenTree tree = input(source, handle);
    if (handle == c.respanned) tree.set_span(Span::from_raw(100));
    result.push(tree);
  }
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(render(ops), c.ops);
  EXPECT_EQ(arena.failure(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteOps,
    ::testing::Values(
        RunCase{"Consecutive", {0, 1, 2, 3}, kNoHandle, "in0..3*"},
        RunCase{"OutOfOrder", {2, 3, 0, 1, 5}, kNoHandle, "in2..3* in0..1* in5*"},
        // A tree sent twice goes alone each time, and only its second use is
        // its last; its neighbours still form runs.
        RunCase{"SentTwice", {0, 1, 2, 1, 3}, kNoHandle, "in0* in1 in2* in1* in3*"},
        RunCase{"SentThrice", {4, 4, 4}, kNoHandle, "in4 in4 in4*"},
        // A respanned tree carries its new span, so it cannot join a run.
        RunCase{"Respanned", {0, 1, 2}, 1, "in0* in1*@100 in2*"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteOps, MadeTokensBreakARunAndGroupsHoldTheirTrees) {
  const Source source;
  Arena arena;
  TokenStream inner(arena);
  inner.push(input(source, 2));
  inner.push(input(source, 3));
  TokenStream result(arena);
  result.push(input(source, 0));
  result.push(input(source, 1));
  result.push(Punct(':', Spacing::Alone));
  result.push(Group(Delimiter::Parenthesis, moved(inner)));
  result.push(input(source, 4));
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(render(ops), "in0..1* : ( in2..3* ) in4*");
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[2].len, 2u) << "an open counts the trees directly inside";
}

TEST(WriteOps, CountsTheUsesOfManyHandles) {
  const Source source;
  Arena arena;
  TokenStream result(arena);
  for (std::uint32_t handle : {150u, 151u, 150u, 152u, 153u}) result.push(input(source, handle));
  const Vec<VandrelOp> ops = write(source, 200, result, arena);
  EXPECT_EQ(render(ops), "in150 in151* in150* in152..153*");
}

TEST(WriteOps, RefusesAHandleTheHostNeverGave) {
  const Source source;
  Arena arena;
  TokenStream result(arena);
  result.push(input(source, 0));
  result.push(input(source, kHandles));
  static_cast<void>(write(source, kHandles, result, arena));
  EXPECT_STREQ(arena.failure(), "the logic returned a token the compiler never handed over");
}

TEST(WriteOps, TreesOfAnotherSourceAreWrittenAsMade) {
  const Source source;
  const Source other;
  Arena arena;
  TokenStream result(arena);
  result.push(input(source, 0));
  result.push(input(other, 1));
  result.push(input(source, 1));
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(render(ops), "in0* x in1*");
}

}  // namespace
}  // namespace pm::abi
