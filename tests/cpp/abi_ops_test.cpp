// The operations an answer is written as: which input trees go back in one
// run, and which answers fail the call instead of going to the compiler.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi_ops.hpp"
#include "token.hpp"

namespace vandrel::boundary {
namespace {

using model::Arena;
using model::Delimiter;
using model::Group;
using model::Ident;
using model::Literal;
using model::moved;
using model::Punct;
using model::Spacing;
using model::Span;
using model::Str;
using model::TokenSource;
using model::TokenStream;
using model::TokenTree;
using model::Vec;

// Input trees with handles below kHandles that are never asked for anything.
Str no_text(const void*, std::uint32_t) { return Str(); }
TokenStream no_contents(const void*, std::uint32_t) { return TokenStream(); }

// The token source keeps the address of this object and of its arena, and `input` puts the address
// of `source` into the trees it makes. A Source therefore has to stay where it was built, and
// outlive those trees.
struct Source {
  Arena arena;
  TokenSource source{this, &arena, &no_text, &no_contents};
};

// More than one byte of the bitmap of trees sent back.
constexpr std::uint32_t kHandles = 200;

// The raw span is the handle plus one because zero means the call site: handle 0 gets span 1. The
// text `x` shows up in rendered operations only when a tree is written out as a made token instead
// of going back by its handle.
TokenTree input(const Source& source, std::uint32_t handle) {
  return Ident::from_source(Span::from_raw(handle + 1), &source.source, handle, "x");
}

// The operations for `result`, written in `arena`.
Vec<VandrelOp> write(const Source& source, std::uint32_t handles, const TokenStream& result,
                     Arena& arena) {
  // `write_ops` has no result to check; a refusal is read from `failure()` of the arena that the
  // operations are written in, so each test passes its own arena and asks it afterwards.
  Vec<VandrelOp> ops(arena);
  write_ops(source.source, handles, result, ops);
  return ops;
}

// INPUT as `in<first>` or `in<first>..<last>`; made tokens as `:` `(` `)`
// and their text; `@<span>` on an INPUT and `!<flags>` on any operation
// that carries them, which the compiler would refuse.
std::string render(const Vec<VandrelOp>& ops) {
  std::string out;
  for (const VandrelOp& op : ops) {
    if (!out.empty()) out += ' ';
    switch (op.kind) {
      case VANDREL_OP_INPUT:
        out += "in" + std::to_string(op.handle);
        // The length counts trees, so the last handle is one less than the sum: handle 0 with
        // length 4 gives `in0..3`.
        if (op.len != 1) out += ".." + std::to_string(op.handle + op.len - 1);
        if (op.span != VANDREL_SPAN_CALL_SITE) out += '@' + std::to_string(op.span);
        break;
      case VANDREL_OP_OPEN: out += '('; break;
      case VANDREL_OP_CLOSE: out += ')'; break;
      // The text is taken by its length, with no reliance on a terminating zero.
      case VANDREL_OP_IDENT: out += std::string(op.text, op.len); break;
      case VANDREL_OP_PUNCT: out += static_cast<char>(op.ch); break;
      case VANDREL_OP_STRING: out += '"' + std::string(op.text, op.len) + '"'; break;
      // An operation kind not listed above still leaves a mark, so it makes the comparison fail
      // instead of vanishing from the text.
      default: out += '?';
    }
    if (op.flags != 0) out += '!' + std::to_string(op.flags);
  }
  return out;
}

// The handles first..last, in order.
std::vector<std::uint32_t> handles(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  // Both ends are included, so `handles(20, 20)` holds one handle and a `first` above `last` gives
  // none. `last` must stay below the largest 32-bit value, or the condition would hold forever.
  for (std::uint32_t h = first; h <= last; ++h) out.push_back(h);
  return out;
}

std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a,
                                  const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RunCase {
  const char* name;
  std::vector<std::uint32_t> handles;  // the answer's trees, by handle
  const char* ops;
};

class WriteOps : public ::testing::TestWithParam<RunCase> {};

// The answer here is flat and made of input trees alone, so the expected text shows just where
// runs start and end.
TEST_P(WriteOps, SendsEachTreeOnceInRunsOfConsecutiveHandles) {
  const RunCase& c = GetParam();
  const Source source;
  Arena arena;
  TokenStream result(arena);
  for (std::uint32_t handle : c.handles) result.push(input(source, handle));
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(arena.failure(), nullptr);
  EXPECT_EQ(render(ops), c.ops);
}

// A run goes on only while the next handle is one higher. For 2, 3, 0, 1, 5 the step from 3 to 0
// starts a second run and the step from 1 to 5 a third. With eight handles to a byte, 3..60 starts
// inside byte 0, covers bytes 1 to 6 whole and ends inside byte 7; 13..70 and 5..12 meet in byte 1
// without sharing a handle. Handle 199 is the last one below kHandles.
INSTANTIATE_TEST_SUITE_P(
    Answers, WriteOps,
    ::testing::Values(RunCase{"Consecutive", {0, 1, 2, 3}, "in0..3"},
                      RunCase{"OutOfOrder", {2, 3, 0, 1, 5}, "in2..3 in0..1 in5"},
                      // Neighbours in the bitmap, across its bytes, are no repeats.
                      RunCase{"SameByteOtherBits", {0, 2, 1, 3}, "in0 in2 in1 in3"},
                      RunCase{"AcrossBytes", {7, 8, 15, 16, 199}, "in7..8 in15..16 in199"},
                      RunCase{"HighHandles", {150, 151, 152, 153}, "in150..153"},
                      // Long runs are marked a whole byte at a time between
                      // their first and last bytes.
                      RunCase{"LongRun", handles(3, 60), "in3..60"},
                      RunCase{"LongRunsSharingBytes", joined(handles(13, 70), handles(5, 12)),
                              "in13..70 in5..12"},
                      RunCase{"WholeBytesOnly", joined(handles(16, 31), handles(0, 15)),
                              "in16..31 in0..15"}),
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
  // A plain `r` is an ordinary identifier; it must not be mistaken for the start of a raw one such
  // as `r#fn`.
  result.push(Ident("r"));
  result.push(Literal::string("v"));
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(arena.failure(), nullptr);
  EXPECT_EQ(render(ops), "in0..1 : ( in2..3 ) in4 r \"v\"");
  // The eight are the run 0..1, the colon, the open, the run 2..3, the close, the run of 4, the
  // identifier and the string.
  ASSERT_EQ(ops.size(), 8u);
  // Trees 2 and 3 travel as one INPUT, yet the open says 2: its length counts trees, not the
  // operations that follow.
  EXPECT_EQ(ops[2].len, 2u) << "an open counts the trees directly inside";
}

// Handle 1 of `other` would continue the run after 0 if handles alone were compared. It goes over
// by its text instead, and does not mark handle 1 of `source` as sent, so that tree can still
// follow.
TEST(WriteOps, TreesOfAnotherSourceAreWrittenAsMade) {
  const Source source;
  const Source other;
  Arena arena;
  TokenStream result(arena);
  result.push(input(source, 0));
  result.push(input(other, 1));
  result.push(input(source, 1));
  const Vec<VandrelOp> ops = write(source, kHandles, result, arena);
  EXPECT_EQ(arena.failure(), nullptr);
  EXPECT_EQ(render(ops), "in0 x in1");
}

// A long run that shares a tree with one before it fails, wherever in a
// byte of the bitmap, or in a whole byte, the shared tree stands.
TEST(WriteOps, ALongRunSentAgainInPartFails) {
  // In turn, the shared part is one handle in the middle of byte 2, the whole of byte 2, handle 40
  // where one run ends and the next begins, handle 17 in the first byte of the earlier run and the
  // last byte of the later one, and byte 1 lying wholly inside the longer second run.
  const std::vector<std::vector<std::uint32_t>> cases = {
      joined(handles(0, 63), handles(20, 20)),  joined(handles(0, 63), handles(16, 23)),
      joined(handles(10, 40), handles(40, 90)), joined(handles(17, 90), handles(3, 17)),
      joined(handles(8, 15), handles(0, 199)),
  };
  for (const std::vector<std::uint32_t>& answer : cases) {
    const Source source;
    Arena arena;
    TokenStream result(arena);
    for (std::uint32_t handle : answer) result.push(input(source, handle));
    // The operations are dropped, since only the failure left in the arena matters here.
    static_cast<void>(write(source, kHandles, result, arena));
    EXPECT_STREQ(arena.failure(), "the logic returned a token of the compiler twice")
        << answer.front() << ".." << answer.back();
  }
}

// Answers the compiler would refuse: the call fails with why.
struct RefusedCase {
  // `build` fills `result` from two sources, of which `source` is the one the answer is written
  // against. It is a plain function pointer, so the lambdas below cannot capture anything.
  const char* name;
  void (*build)(const Source& source, const Source& other, TokenStream& result);
  const char* failure;
};

class WriteOpsRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WriteOpsRefuses, FailsTheCall) {
  const RefusedCase& c = GetParam();
  const Source source;
  const Source other;
  Arena arena;
  TokenStream result(arena);
  c.build(source, other, result);
  // With 8 handles handed over, 7 is the last valid one and 8 the first that is not; the cases
  // below use both.
  static_cast<void>(write(source, 8, result, arena));
  EXPECT_STREQ(arena.failure(), c.failure);
}

constexpr char kTwice[] = "the logic returned a token of the compiler twice";
constexpr char kRaw[] = "the logic made a raw identifier";
constexpr char kNotString[] = "the logic made a literal that is not a string literal";

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteOpsRefuses,
    ::testing::Values(
        RefusedCase{"SentTwice",
                    [](const Source& s, const Source&, TokenStream& r) {
                      // The first three handles form the run 0..2. The second 1 does not follow 2,
                      // so it starts a new run and meets a tree already sent.
                      for (std::uint32_t h : {0u, 1u, 2u, 1u}) r.push(input(s, h));
                    },
                    kTwice},
        RefusedCase{"SentTwiceOnceInsideAGroup",
                    [](const Source& s, const Source&, TokenStream& r) {
                      // The inner stream is built in the arena of the result, the same one whose
                      // failure is checked.
                      TokenStream inner(*r.arena());
                      inner.push(input(s, 7));
                      r.push(input(s, 7));
                      // The record of sent trees spans the whole answer, not one nesting level, so
                      // 7 inside the braces repeats the 7 before them.
                      r.push(Group(Delimiter::Brace, moved(inner)));
                    },
                    kTwice},
        RefusedCase{"RawIdent",
                    [](const Source& s, const Source&, TokenStream& r) {
                      r.push(input(s, 0));
                      r.push(Ident("r#fn"));
                    },
                    kRaw},
        RefusedCase{"RawIdentOfAnotherSource",
                    [](const Source&, const Source& o, TokenStream& r) {
                      // A foreign identifier is written by its text, so it must pass the same
                      // check as a made one. Its handle 0 is in range, which leaves the `r#` as
                      // the reason for refusal.
                      r.push(Ident::from_source(Span::from_raw(1), &o.source, 0, "r#x"));
                    },
                    kRaw},
        RefusedCase{"LiteralOfAnotherSource",
                    [](const Source&, const Source& o, TokenStream& r) {
                      TokenStream inner(*r.arena());
                      // A character literal has no operation to carry it, as strings are the only
                      // literals an answer can make. Placing it inside a group shows that nested
                      // trees are checked too.
                      inner.push(Literal::from_source(Span::from_raw(1), &o.source, 0, "'a'"));
                      r.push(Group(Delimiter::Bracket, moved(inner)));
                    },
                    kNotString},
        RefusedCase{"GroupOfAnotherSource",
                    [](const Source& s, const Source& o, TokenStream& r) {
                      r.push(input(s, 0));
                      // Unlike a foreign identifier, a foreign group is not written out as made:
                      // it is refused, even though its handle 1 is below 8.
                      r.push(Group::from_source(Delimiter::Brace, Span::from_raw(1), &o.source, 1));
                    },
                    "the logic returned a group the compiler never handed over"},
        RefusedCase{"NeverHandedOver",
                    [](const Source& s, const Source&, TokenStream& r) {
                      r.push(input(s, 0));
                      r.push(input(s, 8));
                    },
                    "the logic returned a token the compiler never handed over"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel::boundary
