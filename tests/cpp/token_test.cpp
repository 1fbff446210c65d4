// The token model's own operations, on trees made here and trees lexed.
#include "token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_access.hpp"
#include "quote.hpp"
#include "support.hpp"

namespace vandrel::model {
namespace {

using testkit::print;

TEST(TokenTest, IdentifiersKeepTheirWrittenForm) {
  const Ident raw("r#match");
  EXPECT_EQ(raw.text(), "r#match");
  EXPECT_FALSE(raw == "match");

  // A text made at run time, kept in the arena.
  Arena arena;
  const Str parts[] = {"ma", "tch"};
  const Ident plain(concat(arena, parts, 2));
  EXPECT_TRUE(plain == "match");
  EXPECT_FALSE(plain == "matc");
  EXPECT_FALSE(plain == "matchx");
  EXPECT_EQ(plain.span(), Span::call_site());
  EXPECT_EQ(plain.source(), nullptr);
  EXPECT_EQ(plain.handle(), kNoHandle);
}

TEST(TokenTest, StreamsAppendTreesAndStreams) {
  Arena arena;
  TokenStream out(arena);
  out.push(Ident("a"));
  TokenStream more(arena);
  more.push(quote::punct(','));
  out.extend(more);
  EXPECT_EQ(more.size(), 1u) << "extending copies the trees";
  for (const Ident& ident : {Ident("b"), Ident("c")}) out.push(ident);
  out.push(Literal::string("d"));
  EXPECT_EQ(print(out), testkit::normalized(R"(a, b c "d")"));
}

// A string literal made by the logic keeps its value; the compiler writes it.
TEST(TokenTest, MadeStringLiteralsKeepTheirValue) {
  const Literal lit = Literal::string("a \"b\"\n");
  EXPECT_TRUE(lit.is_made_string());
  EXPECT_EQ(lit.text(), "a \"b\"\n");
  testkit::TextSource source;
  const TokenStream lexed = testkit::lex(source, "\"a\"");
  EXPECT_FALSE(lexed[0].literal()->is_made_string());
  EXPECT_EQ(lexed[0].literal()->text(), "\"a\"");
}

// A group's stream is a copy: appending to it leaves the group as it was.
TEST(TokenTest, GroupStreamIsACopy) {
  Arena arena;
  const Group group(Delimiter::Parenthesis, testkit::stream_of(arena, {Ident("x")}));
  TokenStream copy = group.stream();
  copy.push(Ident("y"));
  EXPECT_EQ(group.stream().size(), 1u);
  EXPECT_EQ(print(TokenTree(group)), testkit::normalized("(x)"));
}

// A group made of a stream without an arena (nothing was ever pushed) is
// an empty group.
TEST(TokenTest, GroupOfAStreamWithoutArenaIsEmpty) {
  const Group group(Delimiter::Brace, TokenStream());
  EXPECT_EQ(group.contents(), nullptr);
  EXPECT_TRUE(group.stream().empty());
  EXPECT_EQ(print(TokenTree(group)), "{ }");
}

// An input tree asks its source for its text when first read and keeps the
// answer, which copies made after that share; a copy made before asks once
// itself. Making the tree asks nothing.
TEST(TokenTest, InputTextIsAskedOncePerTreeAndKeptInItsCopies) {
  struct Counting {
    int asked = 0;
    static Str text(const void* ctx, std::uint32_t) {
      ++const_cast<Counting*>(static_cast<const Counting*>(ctx))->asked;
      return "name";
    }
    static TokenStream contents(const void*, std::uint32_t) { return TokenStream(); }
  } counting;
  Arena arena;
  const TokenSource source{&counting, &arena, &Counting::text, &Counting::contents};
  const Ident ident = Ident::from_source(Span::from_raw(1), &source, 7);
  const TokenTree early_copy = ident;
  EXPECT_EQ(counting.asked, 0);
  EXPECT_EQ(ident.text(), "name");
  EXPECT_TRUE(ident == "name");
  EXPECT_EQ(ident.text(), "name");
  EXPECT_EQ(counting.asked, 1);
  const TokenTree late_copy = ident;
  EXPECT_EQ(late_copy.ident()->text(), "name");
  EXPECT_EQ(counting.asked, 1);
  EXPECT_EQ(early_copy.ident()->text(), "name");
  EXPECT_EQ(early_copy.ident()->text(), "name");
  EXPECT_EQ(counting.asked, 2);
  EXPECT_EQ(ident.source(), &source);
  EXPECT_EQ(ident.handle(), 7u);

  const Literal literal = Literal::from_source(Span::from_raw(2), &source, 8);
  EXPECT_EQ(literal.text(), "name");
  EXPECT_EQ(literal.text(), "name");
  const Literal literal_copy = literal;
  EXPECT_EQ(literal_copy.text(), "name");
  EXPECT_EQ(counting.asked, 3);
}

// A text the source gives with the tree is never asked for; one whose
// length needs more than 32 bits is kept whole, and asked for once.
TEST(TokenTest, InputTextOfAnyLengthIsKept) {
  struct Counting {
    int asked = 0;
    static Str text(const void* ctx, std::uint32_t) {
      ++const_cast<Counting*>(static_cast<const Counting*>(ctx))->asked;
      // Only the first bytes exist; nothing reads past them.
      return Str("long", (std::size_t{5} << 30) + 1);
    }
    static TokenStream contents(const void*, std::uint32_t) { return TokenStream(); }
  } counting;
  Arena arena;
  const TokenSource source{&counting, &arena, &Counting::text, &Counting::contents};
  const Ident given = Ident::from_source(Span::from_raw(1), &source, 1, "x");
  EXPECT_EQ(given.text(), "x");
  EXPECT_EQ(counting.asked, 0);
  const Ident long_one = Ident::from_source(Span::from_raw(2), &source, 2);
  EXPECT_EQ(long_one.text().len, (std::size_t{5} << 30) + 1);
  EXPECT_EQ(std::string(long_one.text().ptr, 4), "long");
  const Ident copy = long_one;
  EXPECT_EQ(copy.text().len, (std::size_t{5} << 30) + 1);
  EXPECT_EQ(counting.asked, 1);
}

// A group's first tree: a made group's own, none for an empty one, and an
// input group's from its source, which may build that tree alone (else
// its contents give it).
TEST(TokenTest, GroupFirstTreeComesFromItsContentsOrItsSource) {
  Arena arena;
  const Group made(Delimiter::Bracket, testkit::stream_of(arena, {Ident("a"), Ident("b")}));
  ASSERT_NE(made.first(), nullptr);
  EXPECT_EQ(print(*made.first()), "a");
  EXPECT_EQ(Group(Delimiter::Brace, TokenStream()).first(), nullptr);

  testkit::TextSource text_source;
  const TokenStream lexed = testkit::lex(text_source, "[x y] []");
  ASSERT_NE(lexed[0].group()->first(), nullptr);
  EXPECT_EQ(print(*lexed[0].group()->first()), "x");
  EXPECT_EQ(lexed[1].group()->first(), nullptr);

  struct Counting {
    TokenTree tree = Ident("p");
    int first_asked = 0;
    static Str text(const void*, std::uint32_t) { return Str(); }
    static TokenStream contents(const void*, std::uint32_t) { return TokenStream(); }
    static const TokenTree* first(const void* ctx, std::uint32_t handle) {
      auto& self = *const_cast<Counting*>(static_cast<const Counting*>(ctx));
      ++self.first_asked;
      return handle == 1 ? &self.tree : nullptr;
    }
  } counting;
  const TokenSource source = boundary::ModelAccess::source_with_first(
      &counting, &arena, &Counting::text, &Counting::contents, &Counting::first);
  const Group input = Group::from_source(Delimiter::Bracket, Span::from_raw(2), &source, 1);
  EXPECT_EQ(input.first(), &counting.tree) << "the source's tree, not one of `contents`";
  EXPECT_EQ(Group::from_source(Delimiter::Bracket, Span::from_raw(3), &source, 2).first(), nullptr);
  EXPECT_EQ(counting.first_asked, 2);
}

}  // namespace
}  // namespace vandrel::model
