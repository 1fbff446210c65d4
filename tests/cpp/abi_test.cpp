// The C ABI as the Rust entry sees it: the raw operations `vandrel_expand`
// answers with for a few items made by hand, what it asks the compiler for,
// and that a fault anywhere inside a call comes back as the output's
// failure text instead of an answer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib.hpp"
#include "source.hpp"
#include "stand_in_compiler.hpp"
#include "support.hpp"
#include "tree_compare.hpp"
#include "vandrel_abi.h"

namespace vandrel::boundary {
namespace {

using testkit::StandInCompiler;
using testkit::stream_of;
using Misstep = StandInCompiler::Misstep;

// `fn f() {}`, whose body holds a tree that must never be asked for.
void push_plain_fn(model::Arena& arena, model::TokenStream& out) {
  out.push(model::Ident("fn"));
  out.push(model::Ident("f"));
  out.push(model::Group(model::Delimiter::Parenthesis, model::TokenStream(arena)));
  out.push(model::Group(model::Delimiter::Brace, stream_of(arena, {model::Ident("body")})));
}

// `#[name] fn f() {}`
model::TokenStream attributed_fn(model::Arena& arena, model::Str name) {
  model::TokenStream item = stream_of(
      arena, {model::Punct('#', model::Spacing::Alone),
              model::Group(model::Delimiter::Bracket, stream_of(arena, {model::Ident(name)}))});
  push_plain_fn(arena, item);
  return item;
}

// INPUT as `in<handle>` (a run as `in<first>..<last>`); created tokens by
// what they hold, joint puncts with a `+`; `@<span>` for any span but the
// call site, and `!<flags>` for flags that are set.
std::string render(const VandrelOp& op) {
  // Only idents and strings carry text; an OPEN's `len` counts trees.
  const std::string text = op.text == nullptr ? std::string() : std::string(op.text, op.len);
  std::string word;
  switch (op.kind) {
    case VANDREL_OP_INPUT:
      word = "in" + std::to_string(op.handle);
      if (op.len != 1) word += ".." + std::to_string(op.handle + op.len - 1);
      break;
    case VANDREL_OP_OPEN:
      // In the order of the codes; `<` for an invisible group.
      if (op.delimiter > VANDREL_DELIM_NONE) return "?";
      word = std::string(1, "({[<"[op.delimiter]);
      break;
    case VANDREL_OP_CLOSE: word = ")"; break;
    case VANDREL_OP_IDENT: word = text; break;
    case VANDREL_OP_PUNCT:
      word = std::string(1, static_cast<char>(op.ch));
      if (op.spacing == VANDREL_SPACING_JOINT) word += '+';
      break;
    case VANDREL_OP_STRING: word = '"' + text + '"'; break;
    default: word = "?";
  }
  if (op.span != VANDREL_SPAN_CALL_SITE) word += '@' + std::to_string(op.span);
  if (op.flags != 0) word += '!' + std::to_string(op.flags);
  return word;
}

// Runs the call; the operations rendered one word each, or the failure.
std::string expand_raw(StandInCompiler& compiler) {
  VandrelOutput out{};
  compiler.call(out);
  std::string answer;
  if (out.failure != nullptr) {
    EXPECT_EQ(out.ops, nullptr);
    EXPECT_EQ(out.len, 0u);
    answer = "failure: " + std::string(out.failure, out.failure_len);
  } else {
    for (std::size_t i = 0; i < out.len; ++i) answer += (i == 0 ? "" : " ") + render(out.ops[i]);
  }
  vandrel_output_free(&out);
  EXPECT_EQ(out.owner, nullptr);
  return answer;
}

using Handles = std::vector<std::uint32_t>;

TEST(Abi, UnchangedTreesGoBackByHandleAndNewTokensAtTheCallSite) {
  model::Arena arena;
  const model::TokenStream args = stream_of(arena, {model::Ident("allow_not_macro")});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(args, item);
  // Handles: 0 the argument; 1 `fn`, 2 `f`, 3 `()`, 4 the body.
  EXPECT_EQ(expand_raw(compiler), "in1..3 { :+ : vandrel2 :+ : entry_point ( |+ | in4 , false ) )");
  EXPECT_EQ(compiler.contents_asked(), Handles{}) << "the body is never opened";
  EXPECT_EQ(compiler.texts_asked(), Handles{0});
  // The same answer replayed by the compiler keeps the protocol.
  EXPECT_EQ(compiler.expand().fault, "");
}

TEST(Abi, OnlyAttributeBracketsAreOpened) {
  model::Arena arena;
  const model::TokenStream args(arena);
  const model::TokenStream item = attributed_fn(arena, "proc_macro");
  StandInCompiler compiler(args, item);
  // Handles: 0 `#`, 1 `[..]`, 2..5 the function; 6 `proc_macro`, inside.
  EXPECT_EQ(expand_raw(compiler),
            "in0..4 { :+ : vandrel2 :+ : entry_point ( :+ : std :+ : panic :+ : "
            "AssertUnwindSafe ( |+ | in5 ) , false ) )");
  EXPECT_EQ(compiler.contents_asked(), Handles{1});
  EXPECT_EQ(compiler.texts_asked(), Handles{6});
}

// `fn f() -> Foo<{ x }> where T: Copy { body }` as a declarative macro hands
// it over, `T` and the body each inside a none-delimited group: the splitter
// opens the last tree only, and the brace group inside goes back by its own
// handle.
TEST(Abi, ABodyInANoneGroupIsTheOnlyGroupOpened) {
  model::Arena arena;
  const model::TokenStream args = stream_of(arena, {model::Ident("allow_not_macro")});
  const model::TokenStream item = stream_of(
      arena,
      {model::Ident("fn"), model::Ident("f"),
       model::Group(model::Delimiter::Parenthesis, model::TokenStream(arena)),
       model::Punct('-', model::Spacing::Joint), model::Punct('>', model::Spacing::Alone),
       model::Ident("Foo"), model::Punct('<', model::Spacing::Alone),
       model::Group(model::Delimiter::Brace, stream_of(arena, {model::Ident("x")})),
       model::Punct('>', model::Spacing::Alone), model::Ident("where"),
       model::Group(model::Delimiter::None, stream_of(arena, {model::Ident("T")})),
       model::Punct(':', model::Spacing::Alone), model::Ident("Copy"),
       model::Group(model::Delimiter::None,
                    stream_of(arena, {model::Group(model::Delimiter::Brace,
                                                   stream_of(arena, {model::Ident("body")}))}))});
  StandInCompiler compiler(args, item);
  // Handles: 0 the argument; 1..13 the signature, 14 the last none group;
  // 15 the body, inside it.
  EXPECT_EQ(expand_raw(compiler),
            "in1..13 { :+ : vandrel2 :+ : entry_point ( |+ | in15 , false ) )");
  EXPECT_EQ(compiler.contents_asked(), Handles{14});
  EXPECT_EQ(compiler.texts_asked(), Handles{0});
  EXPECT_EQ(compiler.expand().fault, "");
}

TEST(Abi, AnErrorComesAfterTheItemAtTheSpanOfTheFaultyToken) {
  model::Arena arena;
  const model::TokenStream args = stream_of(arena, {model::Punct(',', model::Spacing::Alone)});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(args, item);
  // The comma has handle 0, so its span is referred to as 1; the message
  // goes as the string's value, unescaped.
  EXPECT_EQ(expand_raw(compiler), "in1..4 compile_error@1 !@1 {@1 \"expected identifier\"@1 )@1");
}

struct FaultCase {
  const char* name;
  std::size_t
      callback;  // which callback misbehaves: 0 the contents of `[doc]`, 1 the text of `doc`
  Misstep how;
  const char* failure;
};

class AbiFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AbiFault, ComesBackAsTheFailureText) {
  model::Arena arena;
  const model::TokenStream args(arena);
  const model::TokenStream item = attributed_fn(arena, "doc");
  StandInCompiler compiler(args, item);
  compiler.misbehave(GetParam().callback, GetParam().how);
  EXPECT_EQ(expand_raw(compiler),
            std::string("failure: #[vandrel] could not expand this item: ") + GetParam().failure);
  // Through the compiler's own reading, the same failure and no protocol fault.
  const StandInCompiler::Answer answer = compiler.expand();
  EXPECT_EQ(answer.fault, "");
  EXPECT_FALSE(answer.stream.has_value());
  EXPECT_EQ(answer.failure,
            std::string("#[vandrel] could not expand this item: ") + GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, AbiFault,
    ::testing::Values(FaultCase{"ContentsFails", 0, Misstep::Fail,
                                "the compiler could not give the contents of a group"},
                      FaultCase{"TextFails", 1, Misstep::Fail,
                                "the compiler could not give the text of a token"},
                      FaultCase{"AbsurdLength", 0, Misstep::HugeRun,
                                "the compiler handed over more tokens than can be numbered"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text of any length is kept whole. The path here is 4 GiB and the
// length of `proc_macro` long, and its first bytes are `proc_macro`: cut to
// 32 bits it would name the attribute. Whole, it is told from the attribute
// names by its length, without reading a byte of it (only its first bytes
// exist), and the function is refused as one with `#[doc]` is.
TEST(Abi, ATextOver4GiBIsKeptWhole) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "a text over 4 GiB needs a 64-bit size_t";
  constexpr std::uint64_t kLength = (std::uint64_t{1} << 32) + (sizeof "proc_macro" - 1);
  model::Arena arena;
  const model::TokenStream args(arena);
  StandInCompiler plain(args, attributed_fn(arena, "doc"));
  StandInCompiler compiler(args, attributed_fn(arena, "proc_macro"));
  compiler.misbehave(1, Misstep::HugeText, static_cast<std::size_t>(kLength));
  const std::string answer = expand_raw(compiler);
  EXPECT_EQ(answer, expand_raw(plain));
  EXPECT_NE(answer.find("compile_error"), std::string::npos) << answer;
  EXPECT_EQ(compiler.texts_asked(), Handles{6});
}

// An unknown setting of nearly 4 GiB makes a message longer than 32 bits
// can count. It is never cut: the call makes it whole or, as here where
// the heap may give a gigabyte only, fails (before reading the text, of
// which only the first bytes exist).
TEST(Abi, AMessageLongerThan32BitsIsNeverCut) {
  model::Arena arena;
  const model::TokenStream args = stream_of(arena, {model::Ident("x")});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(args, item);
  compiler.misbehave(0, Misstep::HugeText, std::size_t{UINT32_MAX} - 49);
  const StandInCompiler::Answer answer = compiler.expand(std::size_t{1} << 30);
  EXPECT_EQ(answer.fault, "");
  EXPECT_FALSE(answer.stream.has_value());
  EXPECT_EQ(answer.failure, "#[vandrel] could not expand this item: out of memory");
}

// A failing callback on an argument fails the call as well, whichever of
// the arguments it is.
TEST(Abi, AFailedTextOfAnyArgumentFailsTheCall) {
  model::Arena arena;
  const model::TokenStream args =
      stream_of(arena, {model::Ident("allow_not_macro"), model::Punct(',', model::Spacing::Alone),
                        model::Ident("assert_unwind_safe")});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler probe(args, item);
  ASSERT_EQ(probe.expand().fault, "");
  ASSERT_EQ(probe.texts_asked(), (Handles{0, 2}));
  for (std::size_t n = 0; n < probe.callbacks(); ++n) {
    SCOPED_TRACE(n);
    StandInCompiler compiler(args, item);
    compiler.fail_callback(n);
    EXPECT_EQ(expand_raw(compiler),
              "failure: #[vandrel] could not expand this item: the compiler could not give the "
              "text of a token");
  }
}

}  // namespace
}  // namespace vandrel::boundary

namespace vandrel::boundary {
namespace {

// The compiler's reading of an answer refuses every way an answer can break
// the protocol, so that the suite and the fuzz targets catch such answers.
struct ProtocolCase {
  const char* name;
  std::vector<VandrelOp> ops;
  std::size_t trees;  // what the output says stands at the top level
  const char* fault;
};

VandrelOp input_op(std::uint32_t handle, std::size_t len, std::uint32_t span = 0,
                   std::uint8_t flags = 0) {
  VandrelOp op{};
  op.kind = VANDREL_OP_INPUT;
  op.handle = handle;
  op.len = len;
  op.span = span;
  op.flags = flags;
  return op;
}

VandrelOp op_of(std::uint8_t kind, std::size_t len = 0, std::uint32_t span = 0) {
  VandrelOp op{};
  op.kind = kind;
  op.len = len;
  op.span = span;
  op.delimiter = VANDREL_DELIM_BRACE;
  return op;
}

VandrelOp punct_op(std::uint8_t ch, std::uint8_t spacing, std::uint8_t flags = 0) {
  VandrelOp op{};
  op.kind = VANDREL_OP_PUNCT;
  op.ch = ch;
  op.spacing = spacing;
  op.flags = flags;
  return op;
}

VandrelOp text_op(std::uint8_t kind, const char* text) {
  VandrelOp op{};
  op.kind = kind;
  op.text = text;
  op.len = strlen(text);
  return op;
}

// The first kind past the protocol's last one.
constexpr std::uint8_t kNoSuchKind = VANDREL_OP_STRING + 1;

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocol, TheHostRefusesABrokenAnswer) {
  model::Arena arena;
  const model::TokenStream args = stream_of(arena, {model::Ident("allow_not_macro")});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(args, item);
  // A real call first, which hands out handles 0..4.
  ASSERT_EQ(compiler.expand().fault, "");
  const ProtocolCase& c = GetParam();
  VandrelOutput out{};
  out.ops = c.ops.data();
  out.len = c.ops.size();
  out.trees = c.trees;
  const StandInCompiler::Answer answer = compiler.replay(out);
  EXPECT_EQ(answer.fault, c.fault);
  EXPECT_EQ(answer.stream.has_value(), std::string(c.fault).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Protocol,
    ::testing::Values(
        ProtocolCase{
            "Kept",
            {input_op(1, 3), op_of(VANDREL_OP_OPEN, 1), input_op(4, 1), op_of(VANDREL_OP_CLOSE)},
            4,
            ""},
        ProtocolCase{
            "SentTwice", {input_op(1, 1), input_op(1, 1)}, 2, "an input tree sent back twice"},
        ProtocolCase{"SentTwiceInARun",
                     {input_op(2, 1), input_op(1, 2)},
                     3,
                     "an input tree sent back twice"},
        ProtocolCase{
            "SentTwiceInsideAGroup",
            {input_op(3, 1), op_of(VANDREL_OP_OPEN, 1), input_op(3, 1), op_of(VANDREL_OP_CLOSE)},
            2,
            "an input tree sent back twice"},
        ProtocolCase{"UnknownHandle", {input_op(5, 1)}, 1, "an unknown input handle"},
        ProtocolCase{"RunPastTheHandles", {input_op(3, 3)}, 3, "an unknown input handle"},
        ProtocolCase{"EmptyRun", {input_op(1, 0)}, 0, "an unknown input handle"},
        ProtocolCase{
            "RespannedInput", {input_op(1, 1, 2)}, 1, "an input run with a span of its own"},
        ProtocolCase{"InputWithFlags", {input_op(1, 1, 0, 1)}, 1, "an operation with flags set"},
        ProtocolCase{
            "RespannedWithFlags", {input_op(1, 1, 1, 2)}, 1, "an operation with flags set"},
        ProtocolCase{"MadeTokenWithFlags",
                     {punct_op('+', VANDREL_SPACING_ALONE, 4)},
                     1,
                     "an operation with flags set"},
        ProtocolCase{"SpanOfAnUnknownHandle",
                     {op_of(VANDREL_OP_CLOSE, 0, 6)},
                     0,
                     "span of a handle never handed over"},
        ProtocolCase{"CloseWithoutOpen", {op_of(VANDREL_OP_CLOSE)}, 0, "a close without an open"},
        ProtocolCase{"LeftOpen", {op_of(VANDREL_OP_OPEN)}, 1, "a group left open"},
        ProtocolCase{"OpenAnnouncesTooMany",
                     {op_of(VANDREL_OP_OPEN, 2), input_op(1, 1), op_of(VANDREL_OP_CLOSE)},
                     1,
                     "an OPEN that announced another number of trees"},
        ProtocolCase{"TopLevelCountDiffers",
                     {input_op(1, 3)},
                     2,
                     "another number of top-level trees than the output says"},
        ProtocolCase{"EmptyIdent", {text_op(VANDREL_OP_IDENT, "")}, 1, "an empty identifier"},
        ProtocolCase{"RawIdent", {text_op(VANDREL_OP_IDENT, "r#match")}, 1, "a raw identifier"},
        ProtocolCase{"IdentStartingWithADigit",
                     {text_op(VANDREL_OP_IDENT, "1x")},
                     1,
                     "an identifier that is not one"},
        ProtocolCase{"IdentNotUtf8",
                     {text_op(VANDREL_OP_IDENT, "a\xff")},
                     1,
                     "an identifier that is not one"},
        ProtocolCase{"NullText", {op_of(VANDREL_OP_STRING, 3)}, 1, "a text without its bytes"},
        ProtocolCase{"StringNotUtf8",
                     {text_op(VANDREL_OP_STRING, "\xc3(")},
                     1,
                     "a string that is not UTF-8"},
        ProtocolCase{
            "NonAsciiPunct", {punct_op(0xC3, VANDREL_SPACING_ALONE)}, 1, "a malformed punct"},
        ProtocolCase{
            "LetterAsPunct", {punct_op('a', VANDREL_SPACING_ALONE)}, 1, "a malformed punct"},
        ProtocolCase{"UnknownSpacing", {punct_op('+', 2)}, 1, "a malformed punct"},
        ProtocolCase{"KindAfterTheLast", {text_op(kNoSuchKind, "1u8")}, 1, "an unknown operation"},
        ProtocolCase{"UnknownOperation", {op_of(0xFF)}, 1, "an unknown operation"},
        ProtocolCase{
            "MadeTokens",
            {text_op(VANDREL_OP_IDENT, "x"), text_op(VANDREL_OP_IDENT, "_"),
             text_op(VANDREL_OP_IDENT, "r"), text_op(VANDREL_OP_IDENT, "\xc3\xa9t\xc3\xa9"),
             punct_op('+', VANDREL_SPACING_JOINT), punct_op('\'', VANDREL_SPACING_ALONE),
             text_op(VANDREL_OP_STRING, ""), text_op(VANDREL_OP_STRING, "\xc3\xa9\n")},
            8,
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Protocol, AnOutputSetsExactlyOneOfOpsAndFailure) {
  model::Arena arena;
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(model::TokenStream(arena), item);
  VandrelOutput neither{};
  EXPECT_EQ(compiler.replay(neither).fault, "the output must set exactly one of ops and failure");
  const VandrelOp op = op_of(VANDREL_OP_CLOSE);
  VandrelOutput both{};
  both.ops = &op;
  both.failure = "x";
  both.failure_len = 1;
  EXPECT_EQ(compiler.replay(both).fault, "the output must set exactly one of ops and failure");
}

// Made trees go over as input trees too, each described with the ABI's
// codes.
TEST(Protocol, MadeTreesAreHandedOverAsInputTrees) {
  model::Arena arena;
  const model::TokenStream args =
      stream_of(arena, {model::Literal::string("a\"b"), model::Punct('=', model::Spacing::Joint),
                        model::Group(model::Delimiter::Bracket, model::TokenStream(arena))});
  model::TokenStream item(arena);
  push_plain_fn(arena, item);
  StandInCompiler compiler(args, item);
  // The literal is not an identifier: the settings refuse it at its span.
  EXPECT_EQ(expand_raw(compiler), "in3..6 compile_error@1 !@1 {@1 \"expected identifier\"@1 )@1");
  EXPECT_EQ(compiler.texts_asked(), Handles{}) << "a literal's text is never needed there";
  const VandrelTree group = testkit::describe(args[2]);
  EXPECT_EQ(group.kind, VANDREL_TREE_GROUP);
  EXPECT_EQ(group.delimiter, VANDREL_DELIM_BRACKET);
  const VandrelTree punct = testkit::describe(args[1]);
  EXPECT_EQ(punct.kind, VANDREL_TREE_PUNCT);
  EXPECT_EQ(punct.spacing, VANDREL_SPACING_JOINT);
  EXPECT_EQ(punct.ch, '=');
  EXPECT_EQ(testkit::describe(args[0]).kind, VANDREL_TREE_LITERAL);
  EXPECT_EQ(testkit::describe(item[0]).kind, VANDREL_TREE_IDENT);
}

// A compiler that hands over descriptions as they are written here, such as
// the compiler never makes: `#[..] fn f() {}` at the top, and `inner` as
// the contents of any group asked for, with handles after the top's.
struct RawCompiler {
  std::vector<VandrelTree> item;
  std::vector<VandrelTree> inner;
  int contents_asked = 0;

  static int text(void*, std::uint32_t, const char** ptr, std::size_t* len) {
    *ptr = "doc";
    *len = 3;
    return 0;
  }
  static int contents(void* ctx, std::uint32_t, VandrelTrees* out) {
    auto& self = *static_cast<RawCompiler*>(ctx);
    ++self.contents_asked;
    *out = VandrelTrees{self.inner.data(), self.inner.size(),
                        static_cast<std::uint32_t>(self.item.size())};
    return 0;
  }

  // The failure text of the call, or "" when it answered.
  std::string expand() {
    const VandrelCallbacks compiler{this, &RawCompiler::text, &RawCompiler::contents};
    VandrelOutput out{};
    vandrel_expand(&compiler, VandrelTrees{nullptr, 0, 0},
                   VandrelTrees{item.data(), item.size(), 0}, &out);
    std::string failure = out.failure != nullptr ? std::string(out.failure, out.failure_len) : "";
    vandrel_output_free(&out);
    return failure;
  }
};

VandrelTree tree_of(std::uint8_t kind, std::uint8_t detail = 0, char ch = 0) {
  VandrelTree d{};
  d.kind = kind;
  d.delimiter = kind == VANDREL_TREE_GROUP ? detail : 0;
  d.spacing = kind == VANDREL_TREE_PUNCT ? detail : 0;
  d.ch = static_cast<std::uint8_t>(ch);
  return d;
}

// A description that names no kind, or a group of no delimiter, fails the
// call wherever it stands: at the top, or inside an attribute's brackets
// after the path, though nothing there but the path is read.
TEST(Abi, ADescriptionOfNoKindOrDelimiterFailsTheCall) {
  const VandrelTree pound = tree_of(VANDREL_TREE_PUNCT, VANDREL_SPACING_ALONE, '#');
  const VandrelTree brackets = tree_of(VANDREL_TREE_GROUP, VANDREL_DELIM_BRACKET);
  const VandrelTree ident = tree_of(VANDREL_TREE_IDENT);
  const VandrelTree parens = tree_of(VANDREL_TREE_GROUP, VANDREL_DELIM_PARENTHESIS);
  const VandrelTree braces = tree_of(VANDREL_TREE_GROUP, VANDREL_DELIM_BRACE);
  const VandrelTree eq = tree_of(VANDREL_TREE_PUNCT, VANDREL_SPACING_ALONE, '=');
  const VandrelTree literal = tree_of(VANDREL_TREE_LITERAL);
  const VandrelTree no_kind = tree_of(4);
  const VandrelTree no_delimiter = tree_of(VANDREL_TREE_GROUP, 4);
  const std::string kind = "the compiler described a token of an unknown kind";
  const std::string delimiter = "the compiler described a group with an unknown delimiter";
  struct Case {
    const char* name;
    std::vector<VandrelTree> item;
    std::vector<VandrelTree> inner;
    std::string failure;  // after the prefix; "" for an answer
  };
  const std::vector<VandrelTree> fn = {pound, brackets, ident, ident, parens, braces};
  const Case cases[] = {
      {"Valid", fn, {ident, eq, literal}, ""},
      {"KindAtTheTop", {pound, brackets, ident, no_kind, parens, braces}, {ident}, kind},
      {"DelimiterAtTheTop",
       {pound, brackets, ident, ident, no_delimiter, braces},
       {ident},
       delimiter},
      {"KindAfterThePath", fn, {ident, eq, no_kind}, kind},
      {"DelimiterAfterThePath", fn, {ident, no_delimiter, literal}, delimiter},
      {"KindOfThePath", fn, {no_kind}, kind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawCompiler compiler{c.item, c.inner};
    const std::string failure = compiler.expand();
    EXPECT_EQ(failure,
              c.failure.empty() ? "" : "#[vandrel] could not expand this item: " + c.failure);
    // A fault at the top fails the call before any question.
    EXPECT_EQ(compiler.contents_asked,
              c.name == std::string("KindAtTheTop") || c.name == std::string("DelimiterAtTheTop")
                  ? 0
                  : 1);
  }
}

// A call whose trees outgrow the room of its block hands back its answer
// from a copy of the operations and their texts, its trees released first:
// the answer is still the logic's own, made texts included (the error
// message, the made identifiers).
TEST(Abi, ALargeCallAnswersFromACopyOfItsOperations) {
  std::string attributes;
  for (int i = 0; i < 1000; ++i) attributes += "#[allow(dead_code)] ";
  const std::pair<const char*, std::string> cases[] = {
      {"allow_not_macro", attributes + "fn f() -> u8 { 1 }"},
      {"allow_not_macro, nope", attributes + "fn f() -> u8 { 1 }"},
  };
  for (const auto& [args_text, item_text] : cases) {
    SCOPED_TRACE(args_text);
    testkit::TextSource source;
    const model::TokenStream args = testkit::lex(source, args_text);
    const model::TokenStream item = testkit::lex(source, item_text);
    StandInCompiler compiler(args, item);
    const StandInCompiler::Answer answer = compiler.expand();
    ASSERT_EQ(answer.fault, "");
    ASSERT_TRUE(answer.stream.has_value()) << answer.failure;
    EXPECT_EQ(testkit::stream_difference(*answer.stream, logic::vandrel(args.clone(), item.clone()),
                                         testkit::Compare::Identity),
              "");
  }
}

// Once a callback has failed, the call asks the compiler nothing more: the
// compiler may be half way through an answer, and the call fails whatever the
// logic would go on to read. Each case fails each of its callbacks in turn.
struct SilenceCase {
  const char* name;
  const char* args;
  const char* item;
};

class AbiSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(AbiSilence, NoCallbackAfterAFailedOne) {
  testkit::TextSource source;
  const model::TokenStream args = testkit::lex(source, GetParam().args);
  const model::TokenStream item = testkit::lex(source, GetParam().item);
  StandInCompiler probe(args, item);
  ASSERT_EQ(probe.expand().fault, "");
  // Enough questions for the case to mean something.
  ASSERT_GE(probe.callbacks(), 3u);
  for (std::size_t n = 0; n < probe.callbacks(); ++n) {
    SCOPED_TRACE(n);
    StandInCompiler compiler(args, item);
    compiler.fail_callback(n);
    const std::string answer = expand_raw(compiler);
    EXPECT_EQ(answer.rfind(
                  "failure: #[vandrel] could not expand this item: the compiler could not give", 0),
              0u)
        << answer;
    EXPECT_EQ(compiler.callbacks_after_failure(), 0u);
    EXPECT_EQ(compiler.callbacks(), n + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, AbiSilence,
    ::testing::Values(
        SilenceCase{"Settings", "allow_not_macro, assert_unwind_safe, proc_macro_hack",
                    "fn f() -> u8 { 1 }"},
        SilenceCase{"Attributes", "",
                    "/// doc\n#[inline] #[must_use] #[cfg(all(unix, test))] #[proc_macro] "
                    "pub fn m(input: TokenStream) -> TokenStream { input }"},
        SilenceCase{"UnknownSettingAndHack", "allow_not_macro, nope",
                    "#[doc = \"x\"] #[proc_macro_hack] #[allow(dead_code)] fn m() { }"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel::boundary
