// The text token source: what the lexer makes of Rust text (trees, spacing,
// spans, doc comments, faults) and how the printer writes trees back.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "source.hpp"
#include "support.hpp"
#include "token.hpp"

namespace vandrel::testkit {
namespace {

// A tree as a test reads it: `i:x` ident, `l:1u8` literal, `p:+j` / `p:+a`
// joint or alone punct, groups as their delimiters around their contents.
void append_shape(const model::TokenStream& stream, std::string& out) {
  for (const model::TokenTree& tree : stream) {
    // No space at the very start or right after an opening bracket, so `(a b)` reads `(i:a i:b)`.
    // This works across levels because the recursion appends to the same `out` and sees the
    // bracket its caller just wrote.
    if (!out.empty() && out.back() != '(' && out.back() != '[' && out.back() != '{') {
      out += ' ';
    }
    if (const model::Group* group = tree.group()) {
      // Both strings are indexed by the numeric value of Delimiter, so their characters must
      // follow the order of its enumerators and match each other position by position. Reordering
      // the enum would make these expectations read wrongly.
      static constexpr std::string_view kOpen = "({[<";
      static constexpr std::string_view kClose = ")}]>";
      const auto d = static_cast<std::size_t>(group->delimiter());
      out += kOpen[d];
      model::TokenStream copy;
      append_shape(inner_trees(*group, copy), out);
      out += kClose[d];
    } else if (const model::Punct* punct = tree.punct()) {
      // The character stands directly between `p:` and the spacing letter, so a lone colon reads
      // `p::a` and `->` reads `p:-j p:>a`.
      out += "p:";
      out += punct->as_char();
      out += punct->spacing() == model::Spacing::Joint ? 'j' : 'a';
    } else if (const model::Ident* ident = tree.ident()) {
      out += "i:" + as_string(ident->text());
    } else {
      // A tree that is none of the three kinds above is a literal, which is why the pointer is
      // dereferenced without a check.
      out += "l:" + written(*tree.literal());
    }
  }
}

std::string shape(const model::TokenStream& stream) {
  std::string out;
  append_shape(stream, out);
  return out;
}

// ADD_FAILURE marks the test as failed but does not stop it; the empty stream returned then lets
// the caller carry on. The trees of a good result name `source` as their token source, so `source`
// has to outlive them.
model::TokenStream lex_ok(TextSource& source, std::string_view text) {
  auto lexed = source.lex(text);
  if (const auto* err = std::get_if<LexError>(&lexed)) {
    ADD_FAILURE() << "lexing failed: " << err->to_string();
    return model::TokenStream(source.arena());
  }
  return std::get<model::TokenStream>(std::move(lexed));
}

// Text that lexes after all comes back as "lexed: " and its shape, so a fault that goes unreported
// fails the comparison with a message showing the trees, such as `lexed: i:x`. The source can be
// local because only a string leaves the function.
std::string lex_error(std::string_view text) {
  TextSource source;
  auto lexed = source.lex(text);
  const auto* err = std::get_if<LexError>(&lexed);
  return err != nullptr ? err->to_string() : "lexed: " + shape(std::get<model::TokenStream>(lexed));
}

// Every tree, depth first, groups before their contents.
void flatten(const model::TokenStream& stream, std::vector<model::TokenTree>& out) {
  for (const model::TokenTree& tree : stream) {
    // Pushed before the group is entered, which gives the order the span cases count in: in
    // `f(x,\n y)`, `f` is 0, the group 1, `x` 2, the comma 3 and `y` 4.
    out.push_back(tree);
    if (const model::Group* group = tree.group()) flatten(group->stream(), out);
  }
}

// The views own nothing, so text that is computed rather than literal must sit in a variable that
// lives as long as the table. Text with a NUL in it needs an explicit length, or the view would
// end at that byte.
struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(TextLexerTest, TokenForms) {
  // The number rows settle who owns a dot: `1.5` and `1.` keep it, while in `1..2` and `1.foo` it
  // is punctuation because a second dot or a letter follows. Digits are not held against their
  // base, so `0b102` stays one literal. In the white space row the C++ literal is split wherever a
  // hex escape is followed by c, d or f, since the escape would otherwise swallow that letter as
  // another digit.
  const Case cases[] = {
      {"", ""},
      // identifiers, raw identifiers, `_`, non-ASCII letters
      {"x _ _x r#x r#type a1_b", "i:x i:_ i:_x i:r#x i:r#type i:a1_b"},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD0\xB4\xD0\xB0 e\xCC\x81",
       "i:\xC3\xA9t\xC3\xA9 i:\xE6\x97\xA5\xE6\x9C\xAC i:\xD0\xB4\xD0\xB0 i:e\xCC\x81"},
      // lifetimes: a joint quote, then the name; a punct before one is alone
      {"'a 'static 'r#a '_", "p:'j i:a p:'j i:static p:'j i:r#a p:'j i:_"},
      {"&'a T", "p:&a p:'j i:a i:T"},
      {"'a: loop", "p:'j i:a p::a i:loop"},
      // punctuation: joint only right before another punctuation character
      {"= < > ! ~ + - * / % ^ & | @ . , ; : # $ ?",
       "p:=a p:<a p:>a p:!a p:~a p:+a p:-a p:*a p:/a p:%a p:^a p:&a p:|a p:@a "
       "p:.a p:,a p:;a p::a p:#a p:$a p:?a"},
      {"::x -> ..= <<= a+=b",
       "p::j p::a i:x p:-j p:>a p:.j p:.j p:=a p:<j p:<j p:=a "
       "i:a p:+j p:=a i:b"},
      {"+/**/+ +\n+ +// c\n+", "p:+a p:+a p:+a p:+a p:+a p:+a"},
      {"#[a] #(x) $x -1 !x", "p:#a [i:a] p:#a (i:x) p:$a i:x p:-a l:1 p:!a i:x"},
      {"(+) {,} [:]", "(p:+a) {p:,a} [p::a]"},
      {"x|| y", "i:x p:|j p:|a i:y"},
      // integers and floats with their suffixes
      {"0 1_000 0x1F_u32 0o7 0b1010 0xffi64 1u8 0b102",
       "l:0 l:1_000 l:0x1F_u32 l:0o7 l:0b1010 l:0xffi64 l:1u8 l:0b102"},
      {"1.5 1e10 1E+5 1.5e-3 2.5E10_f32 1.0f64 1. 0.",
       "l:1.5 l:1e10 l:1E+5 l:1.5e-3 l:2.5E10_f32 l:1.0f64 l:1. l:0."},
      {"1..2 1.foo 1.e3 x.0.1 x.0 1.0.1",
       "l:1 p:.j p:.a l:2 l:1 p:.a i:foo l:1 p:.a i:e3 i:x p:.a l:0.1 i:x p:.a l:0 "
       "l:1.0 p:.a l:1"},
      // strings, raw strings, byte and C strings, suffixes
      {R"("" "a\"b\\c\n" "x"suffix "\u{1F600}\x7f\0\'")",
       R"(l:"" l:"a\"b\\c\n" l:"x"suffix l:"\u{1F600}\x7f\0\'")"},
      {"\"two\nlines\" \"joined \\\n   here\"", "l:\"two\nlines\" l:\"joined \\\n   here\""},
      {R"-(r"a\b" r#"a"b"# r##"a"#b"## r"")-", R"-(l:r"a\b" l:r#"a"b"# l:r##"a"#b"## l:r"")-"},
      {R"(b"x\xff" br"x" br#"x"y"# c"x\u{e9}" cr"x" cr#"x"#)",
       R"(l:b"x\xff" l:br"x" l:br#"x"y"# l:c"x\u{e9}" l:cr"x" l:cr#"x"#)"},
      // characters and bytes
      {R"('x' '\n' '\u{1F600}' '\'' '"' b'x' b'\x7f' b'\'' 'x'suf)",
       R"(l:'x' l:'\n' l:'\u{1F600}' l:'\'' l:'"' l:b'x' l:b'\x7f' l:b'\'' l:'x'suf)"},
      {"'\xC3\xA9' '\xF0\x9F\x98\x80' ' '", "l:'\xC3\xA9' l:'\xF0\x9F\x98\x80' l:' '"},
      // letters that start a prefixed literal are plain identifiers otherwise
      {"r b c br cr rb1", "i:r i:b i:c i:br i:cr i:rb1"},
      // white space, comments
      {"a\tb\x0B"
       "c\x0C"
       "d\re\xC2\x85"
       "f\xE2\x80\x8Eg\xE2\x80\xA8h\xE2\x80\xA9i",
       "i:a i:b i:c i:d i:e i:f i:g i:h i:i"},
      {"a // c\nb /* x /* y */ z */ c //// d\ne /**/ f /***/ g /*** h */ i /*/ */ j",
       "i:a i:b i:c i:e i:f i:g i:i i:j"},
      {"\xEF\xBB\xBFx", "i:x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    TextSource source;
    EXPECT_EQ(shape(lex_ok(source, c.text)), c.expected);
  }
}

TEST(TextLexerTest, SpansGiveBytesLinesAndCharacterColumns) {
  // `lo` and `hi` are byte offsets with `hi` just past the tree, and the end line and column are
  // likewise just past it. Lines and columns count from 1. For `cd` in `ab cd` that is bytes 3 to
  // 5 and columns 4 to 6.
  struct SpanCase {
    std::string_view text;
    std::size_t tree;   // depth-first index, groups before their contents
    SpanInfo expected;  // text, lo, hi, line, column, end_line, end_column
  };
  const SpanCase cases[] = {
      {"ab cd", 1, {0, 3, 5, 1, 4, 1, 6}},
      {"x\n  yz", 1, {0, 4, 6, 2, 3, 2, 5}},
      // columns count characters, not bytes
      {"\xC3\xA9\xC3\xA9 x", 1, {0, 5, 6, 1, 4, 1, 5}},
      // a group covers its delimiters, its contents follow it
      {"f(x,\n y)", 1, {0, 1, 8, 1, 2, 2, 4}},
      {"f(x,\n y)", 4, {0, 6, 7, 2, 2, 2, 3}},
      {"{[()]}", 2, {0, 2, 4, 1, 3, 1, 5}},
      // a lifetime's quote and name each have their part
      {" 'ab", 0, {0, 1, 2, 1, 2, 1, 3}},
      {" 'ab", 1, {0, 2, 4, 1, 3, 1, 5}},
      // literals spanning lines, and suffixes
      {"\"a\nbc\"u8 x", 0, {0, 0, 8, 1, 1, 2, 6}},
      {"/* a\n */ x", 0, {0, 9, 10, 2, 5, 2, 6}},
      // byte offsets count the byte order mark, columns do not
      {"\xEF\xBB\xBFx y", 1, {0, 5, 6, 1, 3, 1, 4}},
      {"a\r\nb", 1, {0, 3, 4, 2, 1, 2, 2}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " tree " + std::to_string(c.tree));
    // A new source for each row makes the row's text the first one lexed, so the expected `text`
    // index is 0 throughout.
    TextSource source;
    std::vector<model::TokenTree> trees;
    flatten(lex_ok(source, c.text), trees);
    // Must end the test on failure: the lines below index `trees`, which is empty when lexing
    // failed.
    ASSERT_LT(c.tree, trees.size());
    const std::optional<SpanInfo> info = source.info(trees[c.tree].span());
    ASSERT_TRUE(info.has_value());
    const SpanInfo& e = c.expected;
    // Both sides are put into vectors so that one failure shows all seven numbers next to each
    // other.
    EXPECT_EQ(std::vector<std::uint32_t>({info->text, info->lo, info->hi, info->line, info->column,
                                          info->end_line, info->end_column}),
              std::vector<std::uint32_t>(
                  {e.text, e.lo, e.hi, e.line, e.column, e.end_line, e.end_column}));
    // The description holds only the start of the span, not its end or the index of its text.
    EXPECT_EQ(source.describe(trees[c.tree].span()),
              std::to_string(e.line) + ":" + std::to_string(e.column));
  }
}

TEST(TextLexerTest, EveryTreeIsAnInputTreeWithItsOwnSpanAndHandle) {
  TextSource source;
  // Holds every kind of tree, with nested groups, a lifetime and a doc comment, so each branch of
  // the loop below is reached, including trees that the lexer makes up for the comment.
  const std::string_view text = "#[a] fn f<'a>(x: &'a u8) { 1 } /// d\n";
  const model::TokenStream stream = lex_ok(source, text);
  std::vector<model::TokenTree> trees;
  flatten(stream, trees);
  std::set<std::uint32_t> spans;
  std::set<std::uint32_t> handles;
  for (const model::TokenTree& tree : trees) {
    EXPECT_EQ(tree.source(), &source.token_source());
    EXPECT_NE(tree.span(), model::Span::call_site());
    EXPECT_TRUE(source.info(tree.span()).has_value());
    spans.insert(tree.span().raw());
    handles.insert(tree.handle());
    // What the source answers for a handle is what the tree holds, also
    // through the token source the trees name.
    const model::TokenSource& named = *tree.source();
    if (const model::Ident* ident = tree.ident()) {
      EXPECT_EQ(source.text(tree.handle()), ident->text());
      EXPECT_EQ(named.text(named.ctx, tree.handle()), ident->text());
    } else if (const model::Literal* lit = tree.literal()) {
      EXPECT_EQ(source.text(tree.handle()), lit->text());
    } else if (const model::Group* group = tree.group()) {
      // With no stream of its own, the group can only find its trees through its handle. That is
      // why the two lookups by handle below are compared with what `stream()` returns.
      EXPECT_EQ(group->contents(), nullptr) << "an input group's trees come from its source";
      EXPECT_EQ(shape(source.contents(tree.handle())), shape(group->stream()));
      EXPECT_EQ(shape(named.contents(named.ctx, tree.handle())), shape(group->stream()));
    } else {
      // Only punctuation is left here: its character and spacing are in the tree itself, so its
      // handle has no text to give.
      EXPECT_TRUE(source.text(tree.handle()).empty());
    }
  }
  // Equal sizes mean that no two trees share a span or a handle. This holds even for the five
  // trees made from `/// d`: their spans resolve to the same place in the text but have different
  // raw values.
  EXPECT_EQ(spans.size(), trees.size());
  EXPECT_EQ(handles.size(), trees.size());
  // Handles and spans the source never gave out answer with nothing.
  EXPECT_TRUE(source.text(model::kNoHandle).empty());
  EXPECT_TRUE(source.contents(model::kNoHandle).empty());
  // The raw value is far above the number of spans such a short text can produce, so it stands for
  // one that was never given out.
  EXPECT_FALSE(source.info(model::Span::from_raw(100000)).has_value());
  EXPECT_FALSE(source.info(model::Span::call_site()).has_value());
  EXPECT_EQ(source.describe(model::Span::call_site()), "call_site");
}

// A group's contents are handed out as a copy, in the arena the token
// source names: the source's own, or one lent to it for a while.
TEST(TextLexerTest, ContentsAreCopiesInTheArenaInForce) {
  TextSource source;
  const model::TokenStream stream = lex_ok(source, "(a b)");
  const model::Group& group = *stream[0].group();
  model::TokenStream first = group.stream();
  EXPECT_EQ(first.arena(), &source.arena());
  // Changes only this copy. The next line asks the group again and must still get two trees, so a
  // stream handed out earlier may be edited freely.
  first.push(model::Ident("c"));
  EXPECT_EQ(shape(group.stream()), "i:a i:b") << "a copy changes alone";
  // Declared outside the block so that it outlives both the scope that lends it and the stream
  // `lent` that is allocated in it.
  model::Arena call;
  {
    // From here until the end of the block, contents are copied into `call`. The group was lexed
    // before the switch, which shows that the arena is chosen when the contents are asked for and
    // not when the text is lexed.
    const TextSource::ArenaScope scope(source, call);
    EXPECT_EQ(source.token_source().arena, &call);
    const model::TokenStream lent = group.stream();
    EXPECT_EQ(lent.arena(), &call);
    EXPECT_EQ(shape(lent), "i:a i:b");
  }
  // Leaving the block ended the loan, so the token source names its own arena again and later
  // copies go there.
  EXPECT_EQ(source.token_source().arena, &source.arena());
  EXPECT_EQ(group.stream().arena(), &source.arena());
}

TEST(TextLexerTest, SeveralTextsKeepTheirSpansApart) {
  TextSource source;
  const model::TokenStream args = lex_ok(source, "a");
  // A text that fails in between does not count as one of the texts.
  EXPECT_TRUE(std::holds_alternative<LexError>(source.lex("(b")));
  const model::TokenStream item = lex_ok(source, "\n b");
  ASSERT_EQ(args.size(), 1u);
  ASSERT_EQ(item.size(), 1u);
  // Each stream holds a single identifier, the first tree of its text. Spans and handles must
  // still differ, so numbering has to run on from one text to the next.
  EXPECT_NE(args[0].span(), item[0].span());
  EXPECT_NE(args[0].handle(), item[0].handle());
  const SpanInfo first = *source.info(args[0].span());
  const SpanInfo second = *source.info(item[0].span());
  EXPECT_EQ(first.text, 0u);
  EXPECT_EQ(second.text, 1u);
  // Describing a span leaves out which text it belongs to; only `SpanInfo::text` tells that. Each
  // position counts from the start of its own text: the `b` after a line feed and a space is at
  // 2:2, whatever was lexed before it.
  EXPECT_EQ(source.describe(args[0].span()), "1:1");
  EXPECT_EQ(source.describe(item[0].span()), "2:2");
  EXPECT_EQ(item[0].ident()->text(), "b");
}

TEST(TextLexerTest, DocCommentsBecomeDocAttributes) {
  // An outer comment becomes `#[doc = "..."]` and an inner one gets a `!` after the `#`. The made
  // `#` is alone even before that `!`, unlike a `#` typed right before `!`, which is joint. The
  // string holds the comment without its markers but with its leading space, so `/// text` gives
  // `" text"`, and a bare `///` gives an empty string.
  const Case cases[] = {
      {"/// text", R"(p:#a [i:doc p:=a l:" text"])"},
      {"//! text", R"(p:#a p:!a [i:doc p:=a l:" text"])"},
      {"/** text */", R"(p:#a [i:doc p:=a l:" text "])"},
      {"/*! text */", R"(p:#a p:!a [i:doc p:=a l:" text "])"},
      {"///", R"(p:#a [i:doc p:=a l:""])"},
      {"/*!*/", R"(p:#a p:!a [i:doc p:=a l:""])"},
      // every character as `char::escape_debug` writes it
      {"/// a \"b\" \\c 'd'\te", R"(p:#a [i:doc p:=a l:" a \"b\" \\c \'d\'\te"])"},
      {"/// \x01 \xC3\xA9 \xE2\x80\x8B", R"(p:#a [i:doc p:=a l:" \u{1} )"
                                         "\xC3\xA9"
                                         R"( \u{200b}"])"},
      {"/** a\n * b\n */", R"(p:#a [i:doc p:=a l:" a\n * b\n "])"},
      // a carriage return before the line feed is not content
      {"/// x\r\ny", R"(p:#a [i:doc p:=a l:" x"] i:y)"},
      {"/** a\r\n b */", R"(p:#a [i:doc p:=a l:" a\n b "])"},
      // block comments nest inside doc comments too
      {"/** a /* b */ c */", R"(p:#a [i:doc p:=a l:" a /* b */ c "])"},
      // a comment marker inside a doc line is content
      {"/// a /* b", R"(p:#a [i:doc p:=a l:" a /* b"])"},
      // not doc comments
      {"//// x\n/*** x */ /**/ /***/ // x", ""},
      // a doc comment is not punctuation: the `+` before it stays alone
      {"{ +/// x\n}", R"({p:+a p:#a [i:doc p:=a l:" x"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    TextSource source;
    EXPECT_EQ(shape(lex_ok(source, c.text)), c.expected);
  }
}

TEST(TextLexerTest, DocCommentTokensAllPointAtTheComment) {
  for (const std::string_view text : {"x\n  /// doc\ny", "x\n  //! doc\ny", "x\n  /** doc*/y"}) {
    SCOPED_TRACE(std::string(text));
    TextSource source;
    const model::TokenStream stream = lex_ok(source, text);
    std::vector<model::TokenTree> trees;
    model::TokenStream comment(source.arena());
    // Each of the three texts has exactly one tree before the comment, `x`, and one after it, `y`.
    // Skipping both ends leaves just the trees made from the comment.
    for (const model::TokenTree* tree = stream.begin() + 1; tree != stream.end() - 1; ++tree) {
      comment.push(*tree);
    }
    flatten(comment, trees);
    // An outer comment makes five trees: `#`, the group, `doc`, `=` and the string. An inner one
    // adds `!` and makes six.
    ASSERT_GE(trees.size(), 5u);
    const std::uint32_t end_column = text[5] == '*' ? 12 : 10;
    for (const model::TokenTree& tree : trees) {
      const SpanInfo info = *source.info(tree.span());
      EXPECT_EQ(info.line, 2u);
      EXPECT_EQ(info.column, 3u);
      EXPECT_EQ(info.end_line, 2u);
      EXPECT_EQ(info.end_column, end_column);
    }
    EXPECT_EQ(source.describe(stream[stream.size() - 1].span()), text[5] == '*' ? "2:12" : "3:1");
  }
}

TEST(TextLexerTest, FaultsAreReportedWithLineAndColumn) {
  // The nesting limit is tested from both sides: 256 levels pass at the end of this test, while
  // 257 are refused at column 257, the first bracket that goes too deep.
  const std::string deep_ok = std::string(256, '(') + std::string(256, ')');
  const std::string too_deep = std::string(257, '(') + std::string(257, ')');
  // One `#` more than the 255 allowed on each side. This string and the one before it are named
  // variables because the table only views them.
  const std::string many_hashes = "r" + std::string(256, '#') + "\"x\"" + std::string(256, '#');
  // Where a message points depends on the fault. An unterminated literal is reported at its start
  // and a short escape at its backslash, but a bad digit at the digit itself: in `"\xg0"` the
  // quote, backslash and `x` take columns 1 to 3, so `g` is 1:4. A mismatched closing delimiter is
  // reported where it stands and also names the opening one it fails to match, while an unclosed
  // one is reported at the innermost opening, such as the `[` at 2:2.
  const Case cases[] = {
      // unterminated literals and comments point at their start
      {"x \"abc", "1:3: unterminated string literal"},
      {"\"abc\\", "1:1: unterminated string literal"},
      {"b\"abc", "1:1: unterminated byte string literal"},
      {"c\"abc", "1:1: unterminated C string literal"},
      {"r#\"abc\"", "1:1: unterminated raw string literal"},
      {"r##\"abc\"#", "1:1: unterminated raw string literal"},
      {"br\"abc", "1:1: unterminated raw byte string literal"},
      {"a\n /* x /* y */", "2:2: unterminated block comment"},
      {"/** x", "1:1: unterminated block doc-comment"},
      {"'", "1:1: unterminated character literal"},
      {"x ' ", "1:3: unterminated character literal"},
      {"'\\'", "1:1: unterminated character literal"},
      {"b'", "1:1: unterminated byte literal"},
      // delimiters
      {"(]", "1:2: mismatched closing delimiter `]`: expected `)` to close the `(` at 1:1"},
      {"fn f() {\n  (a\n}",
       "3:1: mismatched closing delimiter `}`: expected `)` to close "
       "the `(` at 2:3"},
      {"a)", "1:2: unexpected closing delimiter `)`"},
      {"{\n [", "2:2: unclosed delimiter `[`: expected `]` before the end of the text"},
      {too_deep, "1:257: delimiters nested more than 256 deep"},
      // characters that start no token
      {"`", "1:1: unknown start of token: `"},
      {"a \\ b", "1:3: unknown start of token: \\"},
      {"x \xF0\x9F\x98\x80", "1:3: unknown start of token: \xF0\x9F\x98\x80"},
      {"\x01", "1:1: unknown start of token: \\u{1}"},
      {std::string_view("a\0", 2), "1:2: unknown start of token: \\0"},
      // raw identifiers and lifetimes that may not be raw
      {"r#self", "1:1: `self` cannot be a raw identifier"},
      {"x r#super", "1:3: `super` cannot be a raw identifier"},
      {"r#crate", "1:1: `crate` cannot be a raw identifier"},
      {"r#Self", "1:1: `Self` cannot be a raw identifier"},
      {"r#_", "1:1: `_` cannot be a raw identifier"},
      {"'r#_", "1:1: `_` cannot be a raw lifetime"},
      {"r##x",
       "1:4: found invalid character; only `#` is allowed in raw string "
       "delimitation: x"},
      {many_hashes,
       "1:1: too many `#` symbols: raw strings may be delimited by up to 255 "
       "`#` symbols"},
      // reserved prefixes (Rust 2021)
      {"foo\"x\"", "1:1: prefix `foo` is unknown"},
      {"#a#b", "1:2: prefix `a` is unknown"},
      {"c'x'", "1:1: prefix `c` is unknown"},
      {"'a#", "1:1: prefix `'a` is unknown"},
      // invalid UTF-8
      {"a\n\xFF", "2:1: invalid UTF-8"},
      {"\xC3\xA9\xC3", "1:2: invalid UTF-8"},
      {"\xC0\x80", "1:1: invalid UTF-8"},          // overlong
      {"x\xED\xA0\x80", "1:2: invalid UTF-8"},     // surrogate
      {"\xF4\x90\x80\x80", "1:1: invalid UTF-8"},  // past U+10FFFF
      // character literals
      {"''", "1:1: empty character literal"},
      {"'ab'", "1:1: character literal may only contain one codepoint"},
      {"'a\\n'", "1:3: unknown start of token: \\"},  // `'a` is a lifetime
      {"'\\na'", "1:1: character literal may only contain one codepoint"},
      {"b'ab'", "1:1: byte literal may only contain one byte"},
      {"'\n'", "1:2: character constant must be escaped: `\\n`"},
      {"'\t'", "1:2: character constant must be escaped: `\\t`"},
      {"'''", "1:2: character constant must be escaped: `'`"},
      {"b'\xC3\xA9'", "1:3: non-ASCII character in byte literal"},
      {"'0", "1:1: lifetimes cannot start with a number"},
      // escapes are checked as the compiler checks them
      {"\"a\\q\"", "1:3: unknown character escape: `q`"},
      {"'\\x80'",
       "1:2: out of range hex escape: must be a character in the range "
       "[\\x00-\\x7f]"},
      {"\"\\x4\"", "1:2: numeric character escape is too short"},
      {"\"\\xg0\"", "1:4: invalid character in numeric character escape: g"},
      {"\"\\u{D800}\"", "1:2: invalid unicode character escape: must not be a surrogate"},
      {"\"\\u{110000}\"", "1:2: invalid unicode character escape: must be at most 10FFFF"},
      {"\"\\u{1234567}\"", "1:2: overlong unicode escape: must have at most 6 hex digits"},
      {"\"\\u{}\"", "1:2: empty unicode escape"},
      {"\"\\u{_1}\"", "1:5: invalid start of unicode escape: `_`"},
      {"\"\\u{12\"", "1:2: unterminated unicode escape: missing `}`"},
      {"\"\\u12\"", "1:2: incorrect unicode escape sequence: expected `{` after `\\u`"},
      {"'\\\n'", "1:2: unknown character escape: `\\n`"},
      {"b\"\\u{41}\"", "1:3: unicode escape in byte string"},
      {"b'\\u{41}'", "1:3: unicode escape in byte literal"},
      {"b\"\xC3\xA9\"", "1:3: non-ASCII character in byte string literal"},
      {"br\"\xC3\xA9\"", "1:4: non-ASCII character in raw byte string literal"},
      {"c\"a\\0\"", "1:4: null characters in C string literals are not supported"},
      {"c\"\\x00\"", "1:3: null characters in C string literals are not supported"},
      {"c\"\\u{0}\"", "1:3: null characters in C string literals are not supported"},
      // a carriage return counts only as the first half of a line break
      {"\"a\rb\"", "1:3: bare CR not allowed in string, use \\r instead"},
      {"r\"a\rb\"", "1:4: bare CR not allowed in raw string"},
      {"/// a\rb", "1:6: bare CR not allowed in doc-comment"},
      {"/** a\rb */", "1:6: bare CR not allowed in block doc-comment"},
      // numbers
      {"0x", "1:1: no valid digits found for number"},
      {"0b_", "1:1: no valid digits found for number"},
      {"1e", "1:1: expected at least one digit in exponent"},
      {"1.5e+x", "1:1: expected at least one digit in exponent"},
      {"0x1.5", "1:1: hexadecimal float literal is not supported"},
      {"0b1e3", "1:1: binary float literal is not supported"},
      {"0o1.0", "1:1: octal float literal is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(lex_error(c.text), c.expected);
  }
  TextSource source;
  // The shape writes no space after an opening bracket and none before a closing one, so 256
  // nested pairs come out as exactly 512 characters.
  EXPECT_EQ(shape(lex_ok(source, deep_ok)).size(), 512u);
}

// The printed form of text once lexed, and of trees the logic makes.
TEST(TextPrinterTest, PrintsLexedText) {
  // A space separates neighbouring trees except after joint punctuation, so `+=` stays together
  // while the alone comma is followed by a space. Parentheses and brackets sit tight around their
  // contents, braces keep a space inside even when empty. Doc comments print as the attributes
  // they were lexed into, not as comments.
  const Case cases[] = {
      {"fn f() { ::vandrel2::entry_point(|| {}, false) }",
       "fn f () { :: vandrel2 :: entry_point (|| { } , false) }"},
      {"/// x\nfn f() {}", "# [doc = \" x\"] fn f () { }"},
      {"//! x", "# ! [doc = \" x\"]"},
      {"'a: loop {} x.0.1 a+=b", "'a : loop { } x . 0.1 a += b"},
      {"#[a] () [ ] {x} r#x \"s\"u8", "# [a] () [] { x } r#x \"s\"u8"},
      {"a/ /b", "a / / b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    TextSource source;
    EXPECT_EQ(print(lex_ok(source, c.text)), c.expected);
  }
}

TEST(TextPrinterTest, PrintsMadeTrees) {
  using model::Delimiter;
  using model::Group;
  using model::Ident;
  using model::Literal;
  using model::Punct;
  using model::Spacing;
  // Lexing cannot give a joint `/` before another `/` or a `*`, because that text is a comment.
  // Only trees made by hand can, and printing them without a space would turn the rest of the
  // output into a comment.
  const Punct joint_slash('/', Spacing::Joint);
  model::Arena arena;
  // Fixes the arena so that the rows stay short. The call inside is qualified because the name of
  // the lambda hides the helper of the same name.
  const auto stream_of = [&arena](std::initializer_list<model::TokenTree> trees) {
    return testkit::stream_of(arena, trees);
  };
  struct MadeCase {
    model::TokenStream stream;
    std::string_view expected;
  };
  // Some rows put the second character inside a none-delimited group. Since such a group prints no
  // delimiters, the printer has to apply spacing across its edge: a joint `:` before a group
  // holding `:` gives `::`, and a joint `/` before one holding `*` still needs its space.
  const MadeCase cases[] = {
      // a joint `/` would open a comment before `/` or `*`
      {stream_of({joint_slash, Punct('/', Spacing::Alone)}), "/ /"},
      {stream_of({joint_slash, Punct('*', Spacing::Alone)}), "/ *"},
      {stream_of({joint_slash, Punct('=', Spacing::Alone)}), "/="},
      {stream_of({joint_slash,
                  Group(Delimiter::None, stream_of({Punct('*', Spacing::Alone), Ident("x")}))}),
       "/ * x"},
      // a none-delimited group prints its contents in place
      {stream_of({Ident("a"), Group(Delimiter::None, stream_of({Ident("b")})), Ident("c")}),
       "a b c"},
      {stream_of({Ident("a"), Group(Delimiter::None, model::TokenStream()), Ident("c")}), "a c"},
      {stream_of({Punct(':', Spacing::Joint),
                  Group(Delimiter::None, stream_of({Punct(':', Spacing::Alone)}))}),
       "::"},
      {stream_of({Group(Delimiter::Brace, model::TokenStream()),
                  Group(Delimiter::Parenthesis, model::TokenStream()),
                  Group(Delimiter::Bracket, stream_of({Ident("x")}))}),
       "{ } () [x]"},
      // a string literal made by the logic is written as the compiler writes it
      {stream_of({Ident("r#x"), Literal::string("a\"b")}), "r#x \"a\\\"b\""},
      {stream_of({Literal::string("it's\t\xC3\xA9\x01")}), "\"it's\\t\xC3\xA9\\u{1}\""},
  };
  for (const MadeCase& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(print(c.stream), c.expected);
  }
  // A single tree can be printed without putting it in a stream first, and gives the same text it
  // would give inside one.
  EXPECT_EQ(print(model::TokenTree(Group(Delimiter::Brace, stream_of({Ident("x")})))), "{ x }");
}

TEST(TextPrinterTest, PrintedTextLexesToTheSameTrees) {
  // The printed text is not expected to equal these texts: white space and ordinary comments are
  // lost, and doc comments come back as attributes. Only the trees have to survive.
  const std::string_view texts[] = {
      "fn f<'a, T: ?Sized>(x: &'a mut T) -> Result<(), E> where T: 'a { x?; }",
      "#![allow(x)] #[a::b(c = \"d\")] pub(crate) unsafe extern \"C\" fn g() {}",
      "match x { 0..=9 | 10 => a >>= 1, _ if y != z => {} } 'l: loop { break 'l; }",
      "x.0.1 1..2 1.foo 1. 1e10 0x1f_u8 b'a' '\\'' \"a\\\"b\" r#\"x\"# c\"y\" br\"z\"",
      "/// doc \"q\"\n//! inner\n/** block */ /*! block */ fn f() {}",
      "$x #(#y)* <<= ... && || -> => :: ~ @ ^ % $ ? r#type 'r#a",
      "a /* c */ + // c\n b",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    TextSource source;
    const model::TokenStream first = lex_ok(source, text);
    const std::string printed = print(first);
    const model::TokenStream second = lex_ok(source, printed);
    // Shapes include spacing, so this also catches a space put inside a joint pair, which would
    // turn `p:<j` into `p:<a`. Spans are left out, since printing moves the tokens.
    EXPECT_EQ(shape(second), shape(first)) << printed;
    // Printing settles after one round: lexing the output and printing it again gives the same
    // characters.
    EXPECT_EQ(print(second), printed);
  }
}

TEST(TextPrinterTest, PrintsDeepNestingWithoutRecursion) {
  // Far deeper than the 256 levels the lexer accepts, so the nesting is built by hand, from the
  // inside out. A printer that called itself for each level would use stack in proportion to this
  // depth.
  constexpr int kDepth = 20000;
  model::Arena arena;
  model::TokenStream stream = stream_of(arena, {model::Ident("x")});
  for (int i = 0; i < kDepth; ++i) {
    model::TokenStream outer(arena);
    outer.push(model::Group(model::Delimiter::Parenthesis, model::moved(stream)));
    // `stream` was given up to the group on the line before, so it is refilled here before the
    // next round uses it.
    stream = model::moved(outer);
  }
  EXPECT_EQ(print(stream), std::string(kDepth, '(') + "x" + std::string(kDepth, ')'));
}

TEST(LiteralStringTest, PrintsLikeTheCompilerAndLexesBack) {
  const Case cases[] = {
      {"a\"b\\c\n", R"("a\"b\\c\n")"},
      {"", R"("")"},
      {"tab\tcr\rnul", std::string_view("\"tab\\tcr\\rnul\"")},
      {std::string_view("\0", 1), R"("\0")"},
      {"it's", R"("it's")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"\xE2\x80\x8B\xC2\xAD", R"("\u{200b}\u{ad}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    // Built from a pointer and a length so that the row holding a NUL byte is not cut short.
    const model::Literal lit = model::Literal::string(model::Str(c.text.data(), c.text.size()));
    ASSERT_TRUE(lit.is_made_string());
    // A made string keeps the plain value; quotes and escapes are added only when it is printed,
    // which the next comparison checks.
    EXPECT_EQ(lit.text(), model::Str(c.text.data(), c.text.size()));
    const std::string printed = print(model::TokenTree(lit));
    EXPECT_EQ(printed, c.expected);
    TextSource source;
    // Lexing the printed form must give one literal whose written text is that same form, with
    // nothing left over.
    EXPECT_EQ(shape(lex_ok(source, printed)), "l:" + std::string(c.expected));
  }
}

// The one decoder the lexer, the cursor and the printer share.
TEST(UnicodeTest, DecodesWellFormedSequencesOnly) {
  using unicode::decode_utf8;
  // `at` is the byte where decoding starts, so the row with `x` in front reads from index 1. `len`
  // is the number of bytes the character takes, not the bytes left in the text.
  struct DecodeCase {
    std::string_view bytes;
    std::size_t at;
    std::size_t len;  // 0: refused
    std::uint32_t cp;
  };
  // The accepted rows sit on the edges of each length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
  // 0x10000, and the last code point 0x10FFFF. Two more stand on either side of the surrogates,
  // 0xD7FF and 0xE000. The lead byte 0xC2 carries the bits 00010, so `\xC2\x80` is 2 times 64, or
  // 0x80, the smallest value that needs two bytes.
  const DecodeCase cases[] = {
      {"a", 0, 1, 'a'},
      {std::string_view("\0", 1), 0, 1, 0},
      {"\x7F", 0, 1, 0x7F},
      {"\xC2\x80", 0, 2, 0x80},
      {"x\xDF\xBF", 1, 2, 0x7FF},
      {"\xE0\xA0\x80", 0, 3, 0x800},
      {"\xED\x9F\xBF", 0, 3, 0xD7FF},
      {"\xEE\x80\x80", 0, 3, 0xE000},
      {"\xEF\xBF\xBF", 0, 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 0, 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
      {"\x80", 0, 0, 0},              // a continuation byte first
      {"\xC0\x80", 0, 0, 0},          // overlong
      {"\xC1\xBF", 0, 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0, 0},      // a surrogate
      {"\xED\xBF\xBF", 0, 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, 0},
      {"\xFF", 0, 0, 0},
      {"\xC3", 0, 0, 0},  // cut short
      {"\xE2\x82", 0, 0, 0},
      {"\xF0\x9F\x98", 0, 0, 0},
      {"\xC3\x28", 0, 0, 0},  // not a continuation
      {"\xE2\x28\xA1", 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    // PrintToString escapes the bytes, which keeps the trace readable for rows that are not valid
    // UTF-8.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    // A value that no row decodes to, so an accepted sequence that left `cp` unwritten would fail
    // the comparison.
    std::uint32_t cp = 12345;
    EXPECT_EQ(decode_utf8(c.bytes, c.at, cp), c.len);
    // For refused bytes only the length 0 is checked; what `cp` holds then is left open.
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(UnicodeTest, WritesHexAndQuotedStrings) {
  using unicode::append_hex;
  using unicode::quoted_string;
  std::string hex;
  append_hex(hex, 0);
  hex += ' ';
  append_hex(hex, 0x1F600);
  hex += ' ';
  // The third argument is a minimum width: 5 is padded to `05`, while 0xABC is longer than two
  // digits and is written in full, not cut. Each call appends to `hex`, so the whole row is
  // compared at once.
  append_hex(hex, 5, 2);
  hex += ' ';
  append_hex(hex, 0xABC, 2);
  hex += ' ';
  append_hex(hex, UINT32_MAX);
  EXPECT_EQ(hex, "0 1f600 05 abc ffffffff");

  // Bytes that are not UTF-8 are written as `\x..`, two digits each.
  EXPECT_EQ(quoted_string("a\xFF\x05"
                          "b\xC3"),
            R"("a\xff\u{5}b\xc3")");
  // `Literal::string` leaves a single quote alone; `escape_debug` does not.
  EXPECT_EQ(quoted_string("'"), R"("'")");
  // The second argument asks for the single quote to be escaped as well, the form seen in the doc
  // comment strings above, where `'d'` becomes `\'d\'`.
  EXPECT_EQ(quoted_string("'", true), R"("\'")");
  // A control character such as U+0085 would not show in an error message, so it is written as an
  // escape, while a visible letter such as U+00E9 is put in as its UTF-8 bytes.
  EXPECT_EQ(testkit::unicode::for_message(0x85), "\\u{85}");
  EXPECT_EQ(testkit::unicode::for_message(0xE9), "\xC3\xA9");
}

}  // namespace
}  // namespace vandrel::testkit
