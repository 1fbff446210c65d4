// The token model's own operations, on trees made here and trees lexed.
#include "token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quote.hpp"
#include "support.hpp"

namespace vandrel {
namespace {

using pm::text::print;

TEST(TokenTest, IdentifiersKeepTheirWrittenForm) {
  const pm::Ident raw("r#match");
  EXPECT_TRUE(raw.is_raw());
  EXPECT_EQ(raw.text(), "r#match");
  EXPECT_FALSE(raw == "match");

  const pm::Ident plain(std::string("ma") + "tch");
  EXPECT_FALSE(plain.is_raw());
  EXPECT_TRUE(plain == "match");
  EXPECT_TRUE(plain.span().is_call_site());
}

TEST(TokenTest, StreamsAppendTreesStreamsAndLists) {
  pm::TokenStream out;
  out.push(pm::Ident("a"));
  pm::TokenStream more;
  pm::quote::push_comma(more);
  out.extend(std::move(more));
  out.extend_each(std::vector<pm::Ident>{pm::Ident("b"), pm::Ident("c")});
  out.push(pm::Literal::string("d"));
  EXPECT_EQ(print(out), testing::normalized(R"(a, b c "d")"));
}

// A group's stream is a copy: appending to it leaves the group as it was.
TEST(TokenTest, GroupStreamIsACopy) {
  pm::TokenStream inner;
  inner.push(pm::Ident("x"));
  const pm::Group group(pm::Delimiter::Parenthesis, inner);
  pm::TokenStream copy = group.stream();
  copy.push(pm::Ident("y"));
  EXPECT_EQ(group.stream().size(), 1u);
  EXPECT_EQ(print(pm::TokenTree(group)), testing::normalized("(x)"));
}

// Changing an input tree's span is recorded, so that the host applies it;
// giving a made tree a span is not a change of an input tree.
TEST(TokenTest, SetSpanMarksOnlyChangedInputTrees) {
  pm::text::TextSource source;
  pm::TokenStream lexed = testing::lex(source, "a b");
  pm::TokenTree input = lexed[0];
  input.set_span(lexed[0].span());
  EXPECT_FALSE(input.base().respanned());
  input.set_span(lexed[1].span());
  EXPECT_TRUE(input.base().respanned());
  EXPECT_EQ(input.span(), lexed[1].span());

  pm::TokenTree made = pm::Ident("c");
  made.set_span(lexed[1].span());
  EXPECT_FALSE(made.base().respanned());
  EXPECT_EQ(made.span(), lexed[1].span());
}

}  // namespace
}  // namespace vandrel
