#include "parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support.hpp"

namespace vandrel::logic {
namespace {

using testkit::as_string;
using testkit::lex;
using testkit::normalized;
using testkit::print;
using testkit::stream_of;

// That `parsed` has the signature and the body whose text is given.
void expect_split(testkit::TextSource& source, const ParsedItem& parsed, const char* signature,
                  const char* body) {
  model::TokenStream trees(source.arena());
  for (const model::TokenTree& tree : parsed.signature) trees.push(tree);
  EXPECT_EQ(print(trees), normalized(signature));
  ASSERT_NE(parsed.body.group(model::Delimiter::Brace), nullptr);
  EXPECT_EQ(print(parsed.body), normalized(body));
}

// `signature` and `body` are Rust text that goes through `normalized` before the comparison, so
// their white space does not matter. An empty signature is a valid expectation.
struct SplitCase {
  const char* item;
  std::vector<const char*> paths;  // each attribute's path, "" when absent
  const char* signature;
  const char* body;
};

// Failures name the case by its text.
inline void PrintTo(const SplitCase& c, std::ostream* os) { *os << '`' << c.item << '`'; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsIntoAttributesSignatureAndBody) {
  const SplitCase& c = GetParam();
  testkit::TextSource source;
  Result<ParsedItem> parsed = parse_input(lex(source, c.item));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();

  std::vector<std::string> paths;
  for (const Attribute& attr : parsed->attrs) {
    paths.emplace_back(attr.path != nullptr ? as_string(attr.path->text()) : "");
  }
  EXPECT_EQ(paths, std::vector<std::string>(c.paths.begin(), c.paths.end()));
  expect_split(source, *parsed, c.signature, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Items, SplitTest,
    ::testing::Values(
        SplitCase{"fn f() {}", {}, "fn f()", "{}"},
        SplitCase{"#[proc_macro] pub fn m(i: TokenStream) -> TokenStream { i }",
                  {"proc_macro"},
                  "pub fn m(i: TokenStream) -> TokenStream",
                  "{ i }"},
        SplitCase{"/// one\n#[inline] /** two */ fn f() { 1 }",
                  {"doc", "inline", "doc"},
                  "fn f()",
                  "{ 1 }"},
        SplitCase{"#[proc_macro_derive(Name, attributes(x))] fn d() {}",
                  {"proc_macro_derive"},
                  "fn d()",
                  "{}"},
        SplitCase{"#[] #[::x] #[a::b] #[\"lit\"] #[(p)] fn f() {}",
                  {"", "", "a", "", ""},
                  "fn f()",
                  "{}"},
        SplitCase{"#[r#proc_macro] fn f() {}", {"r#proc_macro"}, "fn f()", "{}"},
        // With one brace group at the top level, it is the body, wherever it
        // stands; what follows it is dropped.
        SplitCase{"struct S { a: u8 }", {}, "struct S", "{ a: u8 }"},
        SplitCase{"const X: u8 = { 1 };", {}, "const X: u8 =", "{ 1 }"},
        SplitCase{"fn f() { 1 } struct After;", {}, "fn f()", "{ 1 }"},
        // With more, the last: const blocks in the signature stay in it.
        SplitCase{"fn f() -> Foo<{ 3 }> { 4 }", {}, "fn f() -> Foo<{ 3 }>", "{ 4 }"},
        SplitCase{"fn f<T>() where [u8; { 1 }]: Tr<{ 2 }> { 3 }",
                  {},
                  "fn f<T>() where [u8; { 1 }]: Tr<{ 2 }>",
                  "{ 3 }"},
        SplitCase{"fn f() { 1 } impl X { }", {}, "fn f() { 1 } impl X", "{ }"},
        // Groups of other delimiters belong to the signature, even when they
        // hold a brace group; a `#` after the first non-attribute token too.
        SplitCase{"fn f(x: [u8; { 2 }]) #[a] { x }", {}, "fn f(x: [u8; { 2 }]) #[a]", "{ x }"},
        SplitCase{"#[a] #[b] #[c] fn f() { }", {"a", "b", "c"}, "fn f()", "{ }"},
        SplitCase{"{ first } fn after() {}", {}, "{ first } fn after()", "{}"},
        SplitCase{"{ only }", {}, "", "{ only }"}));

struct SplitErrorCase {
  const char* item;
  const char* message;
  const char* span;  // "line:column" in the item, or "call_site"
};

// Failures name the case by its text.
inline void PrintTo(const SplitErrorCase& c, std::ostream* os) { *os << '`' << c.item << '`'; }

class SplitErrorTest : public ::testing::TestWithParam<SplitErrorCase> {};

TEST_P(SplitErrorTest, ReportsTheFirstFault) {
  const SplitErrorCase& c = GetParam();
  testkit::TextSource source;
  Result<ParsedItem> parsed = parse_input(lex(source, c.item));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), c.message);
  EXPECT_EQ(source.describe(parsed.error().span()), c.span);
}

constexpr const char* kOnlyFunctions = "`#[vandrel]` can be applied only to functions";

// A fault points at the tree found where the brackets belong: in `#[a] # fn f() {}` the lone `#`
// is at column 6 and `fn` at column 8, hence 1:8. Where the input ends too early there is no tree
// to point at, and the span is the call site.
INSTANTIATE_TEST_SUITE_P(
    Items, SplitErrorTest,
    ::testing::Values(SplitErrorCase{"", kOnlyFunctions, "call_site"},
                      SplitErrorCase{"#[proc_macro] #[inline]", kOnlyFunctions, "call_site"},
                      SplitErrorCase{"fn f();", kOnlyFunctions, "call_site"},
                      SplitErrorCase{"struct S;", kOnlyFunctions, "call_site"},
                      SplitErrorCase{"static X: [u8; 1] = [0];", kOnlyFunctions, "call_site"},
                      SplitErrorCase{"#![inner] fn f() {}", "expected `[`", "1:2"},
                      SplitErrorCase{"#[a]\n  #(x) fn f() {}", "expected `[`", "2:4"},
                      SplitErrorCase{"#[a] # fn f() {}", "expected `[`", "1:8"},
                      SplitErrorCase{"#[a] #", "expected `[`", "call_site"},
                      // A fault in a later attribute abandons the whole split, and the
                      // first fault met is the one reported.
                      SplitErrorCase{"#[a] #[b] #{c} #(d) fn f() {}", "expected `[`", "1:12"}));

// Trees the lexer cannot produce: joint `#` and none-delimited groups.
TEST(SplitTest, JointPoundOpensAnAttribute) {
  model::Arena arena;
  model::TokenStream item = stream_of(
      arena,
      {model::Punct('#', model::Spacing::Joint),
       model::Group(model::Delimiter::Bracket, stream_of(arena, {model::Ident("proc_macro")})),
       model::Ident("fn"), model::Group(model::Delimiter::Brace, model::TokenStream(arena))});
  Result<ParsedItem> parsed = parse_input(model::moved(item));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->attrs.size(), 1u);
  EXPECT_TRUE(parsed->attrs[0].path_is_ident("proc_macro"));
  EXPECT_EQ(parsed->signature.size(), 1u);
}

TEST(SplitTest, APathInsideANoneDelimitedGroupIsNoPath) {
  model::Arena arena;
  const model::TokenTree hidden_path =
      model::Group(model::Delimiter::None, stream_of(arena, {model::Ident("proc_macro")}));
  model::TokenStream item =
      stream_of(arena, {model::Punct('#', model::Spacing::Alone),
                        model::Group(model::Delimiter::Bracket, stream_of(arena, {hidden_path})),
                        model::Ident("fn"),
                        model::Group(model::Delimiter::Brace, model::TokenStream(arena))});
  Result<ParsedItem> parsed = parse_input(model::moved(item));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->attrs.size(), 1u);
  EXPECT_EQ(parsed->attrs[0].path, nullptr);
}

// Items with a none-delimited group, as `macro_rules!` hands over its
// fragments: `before`, then `hidden` inside `depth` none groups, then
// `after`. Printing leaves a none group out, so the body's text tells which
// brace group it is.
struct HiddenCase {
  const char* name;
  const char* before;
  const char* hidden;
  int depth;
  const char* after;
  const char* signature;  // null when the split fails
  const char* body;
};

inline void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenBodyTest : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenBodyTest, ANoneGroupEndingTheItemAroundOneBraceGroupIsTheBody) {
  const HiddenCase& c = GetParam();
  testkit::TextSource source;
  model::TokenStream item = lex(source, c.before);
  model::TokenStream hidden = lex(source, c.hidden);
  for (int i = 0; i < c.depth; ++i) {
    model::TokenStream outer(source.arena());
    outer.push_group(model::Delimiter::None, model::moved(hidden));
    hidden = model::moved(outer);
  }
  item.extend(hidden);
  item.extend(lex(source, c.after));

  Result<ParsedItem> parsed = parse_input(item);
  if (c.signature == nullptr) {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), kOnlyFunctions);
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  expect_split(source, *parsed, c.signature, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Items, HiddenBodyTest,
    ::testing::Values(
        HiddenCase{"Block", "fn f()", "{ hidden }", 1, "", "fn f()", "{ hidden }"},
        HiddenCase{"AfterAConstBlock", "fn f() -> Foo<{ 3 }>", "{ hidden }", 1, "",
                   "fn f() -> Foo<{ 3 }>", "{ hidden }"},
        // Ending the item, it is the body even after a brace group.
        HiddenCase{"AfterABraceGroup", "fn f() { shown }", "{ hidden }", 1, "", "fn f() { shown }",
                   "{ hidden }"},
        // Otherwise it is a signature tree like any other.
        HiddenCase{"NotLast", "fn f() { shown }", "{ hidden }", 1, ";", "fn f()", "{ shown }"},
        HiddenCase{"MoreThanABlock", "fn f() { shown }", "{ hidden } x", 1, "", "fn f()",
                   "{ shown }"},
        HiddenCase{"AType", "fn f() { shown }", "u8", 1, "", "fn f()", "{ shown }"},
        HiddenCase{"InTheSignature", "fn f() ->", "u8", 1, "{ shown }", "fn f() -> u8",
                   "{ shown }"},
        HiddenCase{"OnlyABlockWithoutBrace", "fn f()", "( hidden )", 1, "", nullptr, nullptr},
        HiddenCase{"Empty", "fn f()", "", 1, "", nullptr, nullptr},
        HiddenCase{"TwoDeep", "fn f()", "{ hidden }", 2, "", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The split copies nothing of the item: the attributes and the signature
// are its own trees, and a path is the first tree of its brackets.
TEST(AttributeTest, ThePiecesAreTheItemsOwnTrees) {
  testkit::TextSource source;
  const model::TokenStream item = lex(source, "#[a] #[b(c)] pub fn f() { }");
  Result<ParsedItem> parsed = parse_input(item);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->attrs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(parsed->attrs[i].pound, &item[2 * i]);
    EXPECT_EQ(parsed->attrs[i].group, &item[2 * i + 1]);
  }
  EXPECT_EQ(parsed->signature.begin(), &item[4]);
  EXPECT_EQ(parsed->signature.size(), 4u);
  const model::Ident* path = parsed->attrs[1].path;
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->handle(), item[3].group()->stream()[0].handle());
  EXPECT_EQ(path->span(), item[3].group()->stream()[0].span());
}

TEST(AttributeTest, PathIsIdentComparesTheWrittenForm) {
  testkit::TextSource source;
  Result<ParsedItem> parsed =
      parse_input(lex(source, "#[r#proc_macro] #[a::b] #[] #[Proc_macro] fn f() {}"));
  ASSERT_TRUE(parsed.has_value());
  const model::Vec<Attribute>& attrs = parsed->attrs;
  EXPECT_FALSE(attrs[0].path_is_ident("proc_macro"));
  EXPECT_TRUE(attrs[0].path_is_ident("r#proc_macro"));
  EXPECT_TRUE(attrs[1].path_is_ident("a"));
  EXPECT_FALSE(attrs[1].path_is_ident("b"));
  EXPECT_FALSE(attrs[2].path_is_ident(""));
  EXPECT_FALSE(attrs[3].path_is_ident("proc_macro"));
}

// Writing the pieces back out reproduces the item up to its body, every
// tree the very input tree with its span.
TEST(AttributeTest, EmittedPiecesReproduceTheItem) {
  testkit::TextSource source;
  const model::TokenStream item =
      lex(source, "/// doc\n#[a(b)] #[c] pub(crate) fn f<T>(x: T) -> T { x } trailing");
  Result<ParsedItem> parsed = parse_input(item.clone());
  ASSERT_TRUE(parsed.has_value());

  model::TokenStream out(source.arena());
  for (const Attribute& attr : parsed->attrs) attr.emit_tokens(out);
  for (const model::TokenTree& tree : parsed->signature) out.push(tree);
  out.push(parsed->body);

  ASSERT_EQ(out.size() + 1, item.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].source(), &source.token_source()) << i;
    EXPECT_EQ(out[i].handle(), item[i].handle()) << i;
    EXPECT_EQ(out[i].span(), item[i].span()) << i;
  }
  model::TokenStream up_to_body(source.arena());
  for (std::size_t i = 0; i + 1 < item.size(); ++i) up_to_body.push(item[i]);
  EXPECT_EQ(testkit::describe_trees(source, out), testkit::describe_trees(source, up_to_body));
}

}  // namespace
}  // namespace vandrel::logic
