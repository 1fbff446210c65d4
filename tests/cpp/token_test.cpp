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
  EXPECT_EQ(raw.text(), "r#match");
  EXPECT_FALSE(raw == "match");

  // A text made at run time, kept in the arena.
  pm::Arena arena;
  const pm::Str parts[] = {"ma", "tch"};
  const pm::Ident plain(pm::concat(arena, parts, 2));
  EXPECT_TRUE(plain == "match");
  EXPECT_FALSE(plain == "matc");
  EXPECT_FALSE(plain == "matchx");
  EXPECT_EQ(plain.span(), pm::Span::call_site());
  EXPECT_EQ(plain.source(), nullptr);
  EXPECT_EQ(plain.handle(), pm::kNoHandle);
}

TEST(TokenTest, StreamsAppendTreesAndStreams) {
  pm::Arena arena;
  pm::TokenStream out(arena);
  out.push(pm::Ident("a"));
  pm::TokenStream more(arena);
  pm::quote::push_comma(more);
  out.extend(more);
  EXPECT_EQ(more.size(), 1u) << "extending copies the trees";
  for (const pm::Ident& ident : {pm::Ident("b"), pm::Ident("c")}) out.push(ident);
  out.push(pm::Literal::string("d"));
  EXPECT_EQ(print(out), testkit::normalized(R"(a, b c "d")"));
}

// A string literal made by the logic keeps its value; the host writes it.
TEST(TokenTest, MadeStringLiteralsKeepTheirValue) {
  const pm::Literal lit = pm::Literal::string("a \"b\"\n");
  EXPECT_TRUE(lit.is_made_string());
  EXPECT_EQ(lit.text(), "a \"b\"\n");
  pm::text::TextSource source;
  const pm::TokenStream lexed = testkit::lex(source, "\"a\"");
  EXPECT_FALSE(lexed[0].literal()->is_made_string());
  EXPECT_EQ(lexed[0].literal()->text(), "\"a\"");
}

// A group's stream is a copy: appending to it leaves the group as it was.
TEST(TokenTest, GroupStreamIsACopy) {
  pm::Arena arena;
  const pm::Group group(pm::Delimiter::Parenthesis, testkit::stream_of(arena, {pm::Ident("x")}));
  pm::TokenStream copy = group.stream();
  copy.push(pm::Ident("y"));
  EXPECT_EQ(group.stream().size(), 1u);
  EXPECT_EQ(print(pm::TokenTree(group)), testkit::normalized("(x)"));
}

// A group made of a stream without an arena (nothing was ever pushed) is
// an empty group.
TEST(TokenTest, GroupOfAStreamWithoutArenaIsEmpty) {
  const pm::Group group(pm::Delimiter::Brace, pm::TokenStream());
  EXPECT_EQ(group.contents(), nullptr);
  EXPECT_TRUE(group.stream().empty());
  EXPECT_EQ(print(pm::TokenTree(group)), "{ }");
}

// An input tree asks its source for its text when first read, and every
// copy of it, made before or after, shares the answer.
TEST(TokenTest, InputTextIsAskedOnceWhicheverCopyReadsIt) {
  struct Counting {
    int asked = 0;
    static pm::Str text(const void* ctx, std::uint32_t) {
      ++const_cast<Counting*>(static_cast<const Counting*>(ctx))->asked;
      return "name";
    }
    static pm::TokenStream contents(const void*, std::uint32_t) { return pm::TokenStream(); }
  } counting;
  pm::Arena arena;
  const pm::TokenSource source{&counting, &arena, &Counting::text, &Counting::contents};
  const pm::Ident ident = pm::Ident::from_source(pm::Span::from_raw(1), &source, 7);
  const pm::Ident early_copy = ident;
  const pm::TokenTree as_tree = ident;
  EXPECT_EQ(counting.asked, 0);
  EXPECT_EQ(early_copy.text(), "name");
  EXPECT_TRUE(ident == "name");
  EXPECT_EQ(as_tree.ident()->text(), "name");
  const pm::Ident late_copy = ident;
  EXPECT_EQ(late_copy.text(), "name");
  EXPECT_EQ(counting.asked, 1);
  EXPECT_EQ(ident.source(), &source);
  EXPECT_EQ(ident.handle(), 7u);

  const pm::Literal literal = pm::Literal::from_source(pm::Span::from_raw(2), &source, 8);
  const pm::Literal literal_copy = literal;
  EXPECT_EQ(literal_copy.text(), "name");
  EXPECT_EQ(literal.text(), "name");
  EXPECT_EQ(counting.asked, 2);
}

}  // namespace
}  // namespace vandrel
