#include "lib.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stand_in_compiler.hpp"
#include "support.hpp"

namespace vandrel::logic {
namespace {

using testkit::describe_trees;
using testkit::lex;
using testkit::normalized;
using testkit::print;

constexpr const char* kGuard =
    "#[vandrel] attribute can be used only with procedural macros\n\n"
    "  = hint: if you are really sure that #[vandrel] should be applied to this "
    "exact function, use #[vandrel(allow_not_macro)]\n";
constexpr const char* kOnlyFunctions = "`#[vandrel]` can be applied only to functions";

// The arguments and the item lexed by one source, as the compiler hands
// them to the attribute.
struct LexedCall {
  testkit::TextSource source;
  model::TokenStream args;
  model::TokenStream item;

  LexedCall(const char* args_text, const char* item_text)
      : args(lex(source, args_text)), item(lex(source, item_text)) {}

  // The entry takes its streams; it gets copies.
  model::TokenStream run() const { return logic::vandrel(args.clone(), item.clone()); }

  bool is_input(const model::TokenTree& tree) const {
    return tree.source() == &source.token_source();
  }

  // "call_site", or where in the arguments or the item a span points.
  std::string where(model::Span span) const {
    auto info = source.info(span);
    if (!info) return "call_site";
    return std::string(info->text == 0 ? "args " : "item ") + source.describe(span);
  }
};

struct ExpandCase {
  const char* name;
  const char* args;
  const char* item;
  const char* expected;
};

// Failures name the case by its text.
inline void PrintTo(const ExpandCase& c, std::ostream* os) { *os << '`' << c.item << '`'; }

class ExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, RewritesTheBody) {
  const ExpandCase& c = GetParam();
  LexedCall call(c.args, c.item);
  EXPECT_EQ(print(call.run()), normalized(c.expected));
}

#define WRAPPED(body, flag) \
  "{ ::vandrel2::entry_point(::std::panic::AssertUnwindSafe(|| " body "), " flag ") }"
#define PLAIN(body, flag) "{ ::vandrel2::entry_point(|| " body ", " flag ") }"
#define SIG "pub fn m(input: TokenStream) -> TokenStream"

const ExpandCase kExpandCases[] = {
    ExpandCase{"proc_macro", "", "#[proc_macro] " SIG " { input }",
               "#[proc_macro] " SIG " " WRAPPED("{ input }", "false")},
    ExpandCase{"proc_macro_derive", "", "#[proc_macro_derive(Name)] " SIG " { input }",
               "#[proc_macro_derive(Name)] " SIG " " WRAPPED("{ input }", "false")},
    ExpandCase{"proc_macro_attribute", "", "#[proc_macro_attribute] fn a(x: T, y: T) -> T { y }",
               "#[proc_macro_attribute] fn a(x: T, y: T) -> T " WRAPPED("{ y }", "false")},
    ExpandCase{"allow_not_macro", "allow_not_macro", "fn f() -> u8 { 1 }",
               "fn f() -> u8 " PLAIN("{ 1 }", "false")},
    ExpandCase{"allow_and_unwind", "allow_not_macro, assert_unwind_safe", "fn f() { }",
               "fn f() " WRAPPED("{ }", "false")},
    ExpandCase{"hack_argument", "proc_macro_hack", "fn f() { }", "fn f() " PLAIN("{ }", "true")},
    ExpandCase{"hack_attribute", "", "#[proc_macro_hack] fn f() { }",
               "#[proc_macro_hack] fn f() " PLAIN("{ }", "true")},
    ExpandCase{"macro_and_hack", "", "#[proc_macro] #[proc_macro_hack] fn f() { }",
               "#[proc_macro] #[proc_macro_hack] fn f() " WRAPPED("{ }", "true")},
    ExpandCase{"macro_with_unwind", "assert_unwind_safe", "#[proc_macro] fn f() { }",
               "#[proc_macro] fn f() " WRAPPED("{ }", "false")},
    ExpandCase{"attribute_with_allow", "allow_not_macro", "#[proc_macro_attribute] fn f() { }",
               "#[proc_macro_attribute] fn f() " WRAPPED("{ }", "false")},
    ExpandCase{"only_first_ident_counts", "", "#[proc_macro::x] fn f() { }",
               "#[proc_macro::x] fn f() " WRAPPED("{ }", "false")},
    ExpandCase{"doc_comments_keep_their_place", "",
               "/// Makes things.\n#[proc_macro]\n/** More. */ fn f() { }",
               "#[doc = \" Makes things.\"] #[proc_macro] #[doc = \" More. \"] fn f() " WRAPPED(
                   "{ }", "false")},
    ExpandCase{"tokens_after_body_dropped", "", "#[proc_macro] fn f() { } struct After;",
               "#[proc_macro] fn f() " WRAPPED("{ }", "false")},
    ExpandCase{"no_attributes", "allow_not_macro", "fn f() { x }",
               "fn f() " PLAIN("{ x }", "false")},
    ExpandCase{"splitter_takes_any_item", "allow_not_macro", "struct S { a: u8 }",
               "struct S " PLAIN("{ a: u8 }", "false")},
    ExpandCase{"const_item", "allow_not_macro", "const X: u8 = { 1 };",
               "const X: u8 = " PLAIN("{ 1 }", "false")},
    // The body is the last brace group: those before it stay in the signature.
    ExpandCase{"const_block_in_return_type", "allow_not_macro", "fn f() -> Foo<{ 3 }> { Foo }",
               "fn f() -> Foo<{ 3 }> " PLAIN("{ Foo }", "false")},
    ExpandCase{"const_block_in_where_clause", "",
               "#[proc_macro] " SIG " where Foo<{ 1 }>: Sized { input }",
               "#[proc_macro] " SIG " where Foo<{ 1 }>: Sized " WRAPPED("{ input }", "false")},
    ExpandCase{
        "body_is_not_entered", "",
        "#[proc_macro] fn f() { #[proc_macro] fn g() {} compile_error!{} }",
        "#[proc_macro] fn f() " WRAPPED("{ #[proc_macro] fn g() {} compile_error!{} }", "false")}};

INSTANTIATE_TEST_SUITE_P(Functions, ExpandTest, ::testing::ValuesIn(kExpandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Created tokens carry the call site and the spacing of the operators they
// spell; the item's own trees come out as the very input trees.
TEST(ExpandTest, SpansSpacingAndIdentityOfTheOutput) {
  LexedCall call("allow_not_macro, assert_unwind_safe", "#[a] fn f() { x }");
  const model::TokenStream out = call.run();
  EXPECT_EQ(describe_trees(call.source, out),
            "#alone@1:1 group@1:2[a@1:3] fn@1:6 f@1:9 group@1:10[] "
            "group@call_site["
            ":joint@call_site :alone@call_site vandrel2@call_site "
            ":joint@call_site :alone@call_site entry_point@call_site "
            "group@call_site["
            ":joint@call_site :alone@call_site std@call_site "
            ":joint@call_site :alone@call_site panic@call_site "
            ":joint@call_site :alone@call_site AssertUnwindSafe@call_site "
            "group@call_site[|joint@call_site |alone@call_site group@1:13[x@1:15]] "
            ",alone@call_site false@call_site]]");

  ASSERT_EQ(out.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(call.is_input(out[i]));
    EXPECT_EQ(out[i].handle(), call.item[i].handle());
  }
  EXPECT_EQ(out[5].source(), nullptr);
  EXPECT_EQ(out[5].group()->delimiter(), model::Delimiter::Brace);
  // `:: std :: panic :: AssertUnwindSafe (|| body) , false`
  const model::TokenStream call_args = out[5].group()->stream()[6].group()->stream();
  ASSERT_EQ(call_args.size(), 12u);
  const model::TokenStream closure = call_args[9].group()->stream();
  ASSERT_EQ(closure.size(), 3u);
  EXPECT_TRUE(call.is_input(closure[2]));
  EXPECT_EQ(closure[2].handle(), call.item[5].handle());
  EXPECT_NE(call_args[11].ident(), nullptr);  // the flag is an ident, not a literal
}

// A body that comes as `macro_rules!` hands over a `$body:block`, a brace
// group inside a none-delimited one: the new body takes the none group's
// place, and the closure holds the brace group itself.
TEST(ExpandTest, ABodyInANoneGroupIsReplacedByTheNewBody) {
  LexedCall call("", "#[proc_macro] " SIG);
  const model::TokenStream block = lex(call.source, "{ input }");
  call.item.push_group(model::Delimiter::None, block.clone());
  const model::TokenStream out = call.run();
  EXPECT_EQ(print(out), normalized("#[proc_macro] " SIG " " WRAPPED("{ input }", "false")));
  ASSERT_EQ(out.size(), call.item.size());
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_EQ(out[i].handle(), call.item[i].handle()) << i;
  }
  // `{ :: vandrel2 :: entry_point (:: std :: panic :: AssertUnwindSafe (|| body), false) }`
  const model::TokenStream call_args = out.end()[-1].group()->stream()[6].group()->stream();
  ASSERT_EQ(call_args.size(), 12u);
  const model::TokenStream closure = call_args[9].group()->stream();
  ASSERT_EQ(closure.size(), 3u);
  EXPECT_TRUE(call.is_input(closure[2]));
  EXPECT_EQ(closure[2].handle(), block[0].handle());
}

struct FailCase {
  const char* name;
  const char* args;
  const char* item;
  const char* message;
  const char* span;
};

// Failures name the case by its text.
inline void PrintTo(const FailCase& c, std::ostream* os) { *os << '`' << c.item << '`'; }

class FailTest : public ::testing::TestWithParam<FailCase> {};

// A failed expansion is the item, every tree unchanged, then one
// `compile_error! { "message" }` whose tokens all point at the fault.
TEST_P(FailTest, EmitsTheItemThenOneCompileError) {
  const FailCase& c = GetParam();
  LexedCall call(c.args, c.item);
  const model::TokenStream out = call.run();

  ASSERT_EQ(out.size(), call.item.size() + 3);
  for (std::size_t i = 0; i < call.item.size(); ++i) {
    EXPECT_TRUE(call.is_input(out[i])) << i;
    EXPECT_EQ(out[i].handle(), call.item[i].handle()) << i;
    EXPECT_EQ(out[i].span(), call.item[i].span()) << i;
  }
  const model::TokenTree* error = &out[call.item.size()];
  ASSERT_NE(error[0].ident(), nullptr);
  EXPECT_EQ(error[0].ident()->text(), "compile_error");
  ASSERT_TRUE(error[1].is_punct('!'));
  EXPECT_EQ(error[1].punct()->spacing(), model::Spacing::Alone);
  ASSERT_NE(error[2].group(model::Delimiter::Brace), nullptr);
  const model::TokenStream inner = error[2].group()->stream();
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_NE(inner[0].literal(), nullptr);
  ASSERT_TRUE(inner[0].literal()->is_made_string());
  EXPECT_EQ(inner[0].literal()->text(), model::Str(c.message, strlen(c.message)));

  for (const model::TokenTree* tree : {&error[0], &error[1], &error[2], &inner[0]}) {
    EXPECT_EQ(call.where(tree->span()), c.span);
  }
}

// The expander takes the item only for its answer: after an Error the item
// is as it came, every tree in its place.
TEST_P(FailTest, TheExpanderLeavesTheItemAsItCame) {
  const FailCase& c = GetParam();
  LexedCall call(c.args, c.item);
  model::TokenStream item = call.item.clone();
  const model::TokenTree* const room = item.begin();
  const Result<model::TokenStream> out = impl_vandrel(call.args, model::moved(item));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), model::Str(c.message, strlen(c.message)));
  ASSERT_EQ(item.size(), call.item.size());
  EXPECT_EQ(item.begin(), room);
  for (std::size_t i = 0; i < item.size(); ++i) {
    EXPECT_EQ(item[i].handle(), call.item[i].handle()) << i;
    EXPECT_EQ(item[i].span(), call.item[i].span()) << i;
  }
}

#define UNKNOWN(name)      \
  "unknown setting `" name \
  "`, expected one of `assert_unwind_safe`, `allow_not_macro`, `proc_macro_hack`"
#define MACRO "#[proc_macro] fn m(i: TokenStream) -> TokenStream { i }"

const FailCase kFailCases[] = {
    FailCase{"guard", "", "fn f() { }", kGuard, "call_site"},
    FailCase{"unwind_does_not_pass_guard", "assert_unwind_safe", "fn f() { }", kGuard, "call_site"},
    FailCase{"raw_proc_macro_is_not_a_macro", "", "#[r#proc_macro] fn f() { }", kGuard,
             "call_site"},
    FailCase{"struct_hits_guard", "", "struct S { a: u8 }", kGuard, "call_site"},
    FailCase{"tokens_after_body_kept", "", "fn f() { } struct After;", kGuard, "call_site"},
    FailCase{"unit_struct", "allow_not_macro", "struct S;", kOnlyFunctions, "call_site"},
    FailCase{"empty_item", "", "", kOnlyFunctions, "call_site"},
    FailCase{"declaration", "", "#[proc_macro] fn f();", kOnlyFunctions, "call_site"},
    // An item fault hides a fault of the arguments.
    FailCase{"item_fault_first", "foo bar", "static S: u8 = 1;", kOnlyFunctions, "call_site"},
    FailCase{"inner_attribute", "", "#![x] fn f() { }", "expected `[`", "item 1:2"},
    FailCase{"pound_then_group", "", "#[proc_macro] #(x) fn f() { }", "expected `[`", "item 1:16"},
    FailCase{"pound_at_end", "", "#", "expected `[`", "call_site"},
    FailCase{"leading_comma", ", allow_not_macro", MACRO, "expected identifier", "args 1:1"},
    FailCase{"double_comma", "allow_not_macro,,", MACRO, "expected identifier", "args 1:17"},
    FailCase{"group_argument", "(allow_not_macro)", MACRO, "expected identifier", "args 1:1"},
    FailCase{"literal_argument", "\"allow_not_macro\"", MACRO, "expected identifier", "args 1:1"},
    FailCase{"missing_comma", "allow_not_macro assert_unwind_safe", MACRO, "expected `,`",
             "args 1:17"},
    FailCase{"assignment", "allow_not_macro = true", MACRO, "expected `,`", "args 1:17"},
    FailCase{"semicolon", "allow_not_macro; x", MACRO, "expected `,`", "args 1:16"},
    FailCase{"unknown", "allow_not_macro, foo", MACRO, UNKNOWN("foo"), "args 1:18"},
    FailCase{"unknown_case", "Allow_Not_Macro", MACRO, UNKNOWN("Allow_Not_Macro"), "args 1:1"},
    FailCase{"unknown_raw", "r#allow_not_macro", MACRO, UNKNOWN("r#allow_not_macro"), "args 1:1"}};

INSTANTIATE_TEST_SUITE_P(Misuse, FailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer is built in the item's own room: the attributes and the
// signature stay where they stood, whatever follows the body is dropped,
// and the new body takes the old one's place.
TEST(ExpandTest, TheAnswerKeepsTheItemsTreesInPlace) {
  LexedCall call(
      "", "#[proc_macro] /// doc\n pub fn f(x: u8) -> u8 where u8: Copy { x } struct After;");
  model::TokenStream item = call.item.clone();
  const model::TokenTree* const room = item.begin();
  Result<model::TokenStream> out = impl_vandrel(call.args, model::moved(item));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(item.empty()) << "the answer took the item";
  // `#` `[..]` twice, then `pub fn f (..) - > u8 where u8 : Copy`, then the body.
  const std::size_t kept = 4 + 11;
  ASSERT_EQ(out->size(), kept + 1);
  EXPECT_EQ(out->begin(), room);
  for (std::size_t i = 0; i < kept; ++i) {
    EXPECT_EQ((*out)[i].handle(), call.item[i].handle()) << i;
  }
  ASSERT_NE((*out)[kept].group(model::Delimiter::Brace), nullptr);
  EXPECT_FALSE(call.is_input((*out)[kept]));
  EXPECT_EQ(print(*out), print(call.run()));
}

TEST(CompileErrorTest, RendersTheMessageAtTheErrorSpan) {
  testkit::TextSource source;
  const model::TokenStream tokens = lex(source, "\n  here");
  const model::Span span = tokens[0].span();
  const model::TokenStream out =
      Error(span, "a \"quoted\"\nline").into_compile_error(source.arena());
  EXPECT_EQ(print(out), normalized(R"(compile_error! { "a \"quoted\"\nline" })"));
  EXPECT_EQ(describe_trees(source, out),
            "compile_error@2:3 !alone@2:3 group@2:3[\"a \\\"quoted\\\"\\nline\"@2:3]");
}

// Out of memory at any point of a call: with heap budgets from none up, a
// call gives the out-of-memory failure or its full answer, nothing between,
// and leaks nothing (the sanitizer builds run this too).

// What one call under a budget gave: the printed answer, or nothing when
// memory ran out.
using Outcome = std::optional<std::string>;

constexpr std::size_t kMostBudget = std::size_t{8} << 20;

// Runs `run` with budgets 0, step, 2 step, ... until one is enough, and the
// next few; returns how many budgets ran out.
int sweep_budgets(const std::function<Outcome(std::size_t)>& run, const std::string& expected,
                  std::size_t step) {
  int ran_out = 0;
  int enough = 0;
  for (std::size_t budget = 0; enough < 3; budget += step) {
    if (budget > kMostBudget) {
      ADD_FAILURE() << "no budget up to " << kMostBudget << " bytes was enough";
      break;
    }
    const Outcome outcome = run(budget);
    if (!outcome) {
      EXPECT_EQ(enough, 0) << "a larger budget than " << budget << " bytes ran out";
      ++ran_out;
      continue;
    }
    ++enough;
    EXPECT_EQ(*outcome, expected) << "with a budget of " << budget << " bytes";
  }
  return ran_out;
}

// The C++ entry on streams in an arena without room of its own, so that
// every allocation of the call is on the budget.
Outcome run_entry(const std::string& args_text, const std::string& item_text, std::size_t budget) {
  testkit::TextSource source;
  const model::TokenStream args = lex(source, args_text);
  const model::TokenStream item = lex(source, item_text);
  model::Arena arena(nullptr, 0, budget);
  model::TokenStream out;
  {
    const testkit::TextSource::ArenaScope scope(source, arena);
    model::TokenStream args_copy(arena);
    model::TokenStream item_copy(arena);
    for (const model::TokenTree& tree : args) args_copy.push(tree);
    for (const model::TokenTree& tree : item) item_copy.push(tree);
    out = logic::vandrel(model::moved(args_copy), model::moved(item_copy));
  }
  if (arena.failure() != nullptr) {
    EXPECT_STREQ(arena.failure(), "out of memory");
    return std::nullopt;
  }
  return print(out);
}

// The C ABI, the answer replayed by the stand-in compiler.
Outcome run_abi(testkit::StandInCompiler& compiler, std::size_t budget) {
  const testkit::StandInCompiler::Answer answer = compiler.expand(budget);
  EXPECT_EQ(answer.fault, "");
  if (!answer.failure.empty()) {
    EXPECT_EQ(answer.failure, "#[vandrel] could not expand this item: out of memory");
    return std::nullopt;
  }
  return answer.stream ? print(*answer.stream) : "no answer";
}

struct BudgetCase {
  std::string name;
  std::string args;
  std::string item;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Every expansion case, and calls that outgrow the room a C ABI call has
// before it asks the heap.
std::vector<BudgetCase> budget_cases() {
  std::vector<BudgetCase> cases;
  for (const ExpandCase& c : kExpandCases) cases.push_back({c.name, c.args, c.item});
  for (const FailCase& c : kFailCases) cases.push_back({c.name, c.args, c.item});
  cases.push_back({"many_attributes", "", repeated("#[a] ", 400) + "#[proc_macro] fn f() { }"});
  cases.push_back(
      {"long_signature", "", "#[proc_macro] fn f() where " + repeated("T: U, ", 400) + "{ }"});
  cases.push_back({"many_arguments", repeated("allow_not_macro, ", 400), "fn f() { }"});
  cases.push_back({"long_unknown_setting", std::string(30000, 'x'), "#[proc_macro] fn f() { }"});
  cases.push_back({"long_item_after_a_fault", "", "fn f() { } " + repeated("struct S; ", 400)});
  return cases;
}

TEST(OutOfMemory, EveryCallGivesItsAnswerOrTheFailure) {
  for (const BudgetCase& c : budget_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome expected = run_entry(c.args, c.item, model::Arena::kUnlimited);
    ASSERT_TRUE(expected.has_value());

    // The first heap block is 4 KiB: steps of 256 bytes stop inside it and
    // in each block after it.
    const int entry_ran_out = sweep_budgets(
        [&](std::size_t budget) { return run_entry(c.args, c.item, budget); }, *expected, 256);
    EXPECT_GT(entry_ran_out, 0);

    testkit::TextSource source;
    testkit::StandInCompiler compiler(lex(source, c.args), lex(source, c.item));
    const int abi_ran_out = sweep_budgets(
        [&](std::size_t budget) { return run_abi(compiler, budget); }, *expected, 512);
    // A small call fits in the call's own room; a large one ran out.
    if (c.item.size() + c.args.size() > 1000) {
      EXPECT_GT(abi_ran_out, 0);
    }
  }
}

}  // namespace
}  // namespace vandrel::logic
