/*
 * Works out from an input alone what the attribute must answer, then holds the real answers
 * against it. `expect` turns arguments and item into an `Expected`, and `check_expansion` passes
 * that to `check_success` or `check_failure`, which walk the output tree by tree through
 * `CreatedTrees` cursors. The stream that `check_expansion` returns is the reference `check_abi`
 * compares the C ABI's replayed answer with, so the direct run comes first. A mismatch ends in
 * `require`, `require_same` or `violated`, and later steps rely on these not returning.
 */
#include "expansion_checks.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "lib.hpp"
#include "require.hpp"
#include "source.hpp"
#include "stand_in_compiler.hpp"
#include "tree_compare.hpp"

namespace vandrel::fuzz {

namespace {

using logic::Error;
using logic::impl_vandrel;
using logic::Result;
using model::Delimiter;
using model::Spacing;
using model::TokenStream;
using model::TokenTree;
using testkit::Compare;
using testkit::StandInCompiler;
using testkit::stream_difference;
using testkit::tree_difference;

// Copies nothing: the view is good as long as the bytes behind `text` are.
std::string_view view(model::Str text) { return std::string_view(text.ptr, text.len); }

// The diagnostics are spelled out again here rather than taken from the logic, so a changed
// wording there shows up as a mismatch. The unknown-setting message is put together from two
// pieces around the name: `foo` gives "unknown setting `foo`, expected one of ...".
constexpr std::string_view kExpectedBracket = "expected `[`";
constexpr std::string_view kOnlyFunctions = "`#[vandrel]` can be applied only to functions";
constexpr std::string_view kExpectedIdent = "expected identifier";
constexpr std::string_view kExpectedComma = "expected `,`";
constexpr std::string_view kUnknownSetting = "unknown setting `";
constexpr std::string_view kExpectedOneOf =
    "`, expected one of `assert_unwind_safe`, `allow_not_macro`, `proc_macro_hack`";
constexpr std::string_view kFailurePrefix = "#[vandrel] could not expand this item: ";
constexpr std::string_view kGuard =
    "#[vandrel] attribute can be used only with procedural macros\n\n"
    "  = hint: if you are really sure that #[vandrel] should be applied to "
    "this exact function, use #[vandrel(allow_not_macro)]\n";

// Reads the trees of one stream in order, each expected to be made by the
// attribute (no input origin) at a given span.
class CreatedTrees {
 public:
  CreatedTrees(const TokenStream& stream, model::Span span) : stream_(stream), span_(span) {}

  // Takes a tree of either origin, which the body needs because it comes from the input; `created`
  // adds the checks for made trees.
  const TokenTree& next() {
    require(at_ < stream_.size(), "generated code ends early");
    const TokenTree& tree = stream_[at_++];
    return tree;
  }
  const TokenTree& created() {
    const TokenTree& tree = next();
    require(tree.source() == nullptr, "an input tree where a made one belongs");
    require(tree.span() == span_, "a made token at the wrong span");
    return tree;
  }
  void punct(char ch, Spacing spacing) {
    const TokenTree& tree = created();
    require(tree.is_punct(ch) && tree.punct()->spacing() == spacing,
            "a wrong punct in generated code");
  }
  // A path separator is two puncts, and the first must be joint for the pair to read as one `::`.
  void colon2() {
    punct(':', Spacing::Joint);
    punct(':', Spacing::Alone);
  }
  void ident(std::string_view text) {
    const TokenTree& tree = created();
    require(tree.ident() != nullptr && view(tree.ident()->text()) == text,
            "a wrong identifier in generated code");
  }
  // The contents come back by value. A cursor over them needs them in a named variable, since
  // `CreatedTrees` keeps just a reference.
  TokenStream group(Delimiter delimiter) {
    const TokenTree& tree = created();
    require(tree.group(delimiter) != nullptr, "a wrong group in generated code");
    return tree.group()->stream();
  }
  bool at_punct(char ch) const { return at_ < stream_.size() && stream_[at_].is_punct(ch); }
  void end() { require(at_ == stream_.size(), "generated code goes on too long"); }

 private:
  // Not owned: the stream must outlive the cursor.
  const TokenStream& stream_;
  model::Span span_;
  std::size_t at_ = 0;
};

// Reads three trees, `|`, `|` and the body, and leaves the cursor behind them. What may follow
// differs between the wrapped and the bare closure, so the caller checks that.
void check_closure(CreatedTrees& trees, const TokenTree& body) {
  trees.punct('|', Spacing::Joint);
  trees.punct('|', Spacing::Alone);
  require_same(tree_difference(trees.next(), body, Compare::Identity),
               "the body handed to entry_point is not the item's body");
}

// What the answer to an input must be, decided from the input alone: the
// settings and the item's attributes as the rules give them, without the
// code under test.
struct Expected {
  // A failure: its message and span.
  std::string message;
  model::Span span;
  // A success: the item's tree that the body stands in (the body itself, or
  // the none-delimited group around it), the body, whether the closure is
  // wrapped, and the flag.
  std::size_t body_at = 0;
  // Points into the item or into the `hidden` stream given to `expect`, so both must outlive this
  // object. Null marks a failure.
  const TokenTree* body = nullptr;
  bool wrap = false;
  bool flag = false;

  bool succeeds() const { return body != nullptr; }
};

Expected failure(std::string_view message, model::Span span) {
  Expected expected;
  expected.message = std::string(message);
  expected.span = span;
  return expected;
}

// The brace group that is the only tree of `tree`'s contents when `tree` is
// a none-delimited group; kept in `inner`.
const TokenTree* block_inside(const TokenTree& tree, TokenStream& inner) {
  if (tree.group(Delimiter::None) == nullptr) return nullptr;
  inner = tree.group()->stream();
  // The result points into `inner`, which the caller must keep alive. `inner` is overwritten even
  // when the group holds something else and the answer is null.
  return inner.size() == 1 && inner[0].group(Delimiter::Brace) != nullptr ? &inner[0] : nullptr;
}

// The order of the steps is part of the rule: attributes, body, arguments, then the guard. An
// input with several mistakes must report the first in this order, so an item without a body and
// with a bad setting gives the message about functions.
Expected expect(const TokenStream& args, const TokenStream& item, TokenStream& hidden) {
  // Outer attributes: `#` and a bracket group, each naming by its first
  // identifier a procedural-macro attribute, `proc_macro_hack` or neither.
  std::size_t at = 0;
  bool proc_macro = false;
  bool hack = false;
  while (at < item.size() && item[at].is_punct('#')) {
    // A `#` that ends the item has no following tree to blame, so the call site stands in for its
    // span.
    if (at + 1 == item.size()) return failure(kExpectedBracket, model::Span::call_site());
    const TokenTree& brackets = item[at + 1];
    if (brackets.group(Delimiter::Bracket) == nullptr) {
      return failure(kExpectedBracket, brackets.span());
    }
    const TokenStream inner = brackets.group()->stream();
    if (!inner.empty() && inner[0].ident() != nullptr) {
      const std::string_view path = view(inner[0].ident()->text());
      // Flags are kept once set, so a later attribute such as `#[inline]` does not undo an earlier
      // match.
      proc_macro = proc_macro || path == "proc_macro" || path == "proc_macro_derive" ||
                   path == "proc_macro_attribute";
      hack = hack || path == "proc_macro_hack";
    }
    at += 2;
  }

  // The body: a none-delimited group that ends the item around one brace
  // group, else the last brace group after the attributes.
  Expected expected;
  // With nothing left after the attributes there is no last tree to look into; this also keeps
  // `size() - 1` from wrapping on an empty item.
  if (at < item.size()) {
    expected.body = block_inside(item[item.size() - 1], hidden);
    expected.body_at = item.size() - 1;
  }
  // `i` is one past the tree looked at, so the unsigned count never drops below zero. For `#[a] fn
  // f() {}` there are six trees and `at` is 2; `i` starts at 6, finds the braces at index 5 and
  // stops.
  for (std::size_t i = item.size(); expected.body == nullptr && i > at; --i) {
    if (item[i - 1].group(Delimiter::Brace) != nullptr) {
      expected.body = &item[i - 1];
      expected.body_at = i - 1;
    }
  }
  if (expected.body == nullptr) return failure(kOnlyFunctions, model::Span::call_site());

  // The arguments: keywords separated by commas, one more comma allowed.
  bool unwind = false;
  bool allow = false;
  // Even places hold keywords and odd places commas. So `a,` passes this alternation, while `,`
  // alone or the second comma of `a,,` is reported as a missing identifier. No arguments at all
  // are fine, and a repeated keyword changes nothing.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TokenTree& tree = args[i];
    if (i % 2 == 1) {
      if (!tree.is_punct(',')) return failure(kExpectedComma, tree.span());
      continue;
    }
    if (tree.ident() == nullptr) return failure(kExpectedIdent, tree.span());
    const std::string_view name = view(tree.ident()->text());
    if (name == "assert_unwind_safe") {
      unwind = true;
    } else if (name == "allow_not_macro") {
      allow = true;
    } else if (name == "proc_macro_hack") {
      // Shares its flag with the attribute of the same name: either spelling is enough.
      hack = true;
    } else {
      return failure(std::string(kUnknownSetting) + std::string(name) + std::string(kExpectedOneOf),
                     tree.span());
    }
  }

  // A procedural macro wraps its closure; the hack sets the flag and lets
  // any function through; otherwise only `allow_not_macro` does.
  if (!proc_macro && !allow && !hack) return failure(kGuard, model::Span::call_site());
  // Wrapping and the flag are independent: `allow_not_macro` alone gives neither,
  // `proc_macro_hack` alone gives an unwrapped closure with `true`.
  expected.wrap = proc_macro || unwind;
  expected.flag = hack;
  return expected;
}

// When the body sits in a none-delimited group, `body_at` is that group's index, so the new braces
// replace the whole group while the closure must hold the inner block. Trees after the body are
// not carried over: `fn f() {} x` has the body at index 3 and must come out as four trees.
void check_success(const TokenStream& item, const TokenStream& out, const Expected& expected) {
  require(out.size() == expected.body_at + 1,
          "a rewritten item does not end with the new body in the old one's place");
  for (std::size_t i = 0; i < expected.body_at; ++i) {
    require_same(tree_difference(out[i], item[i], Compare::Identity),
                 "a rewritten item changes an attribute or signature tree");
  }

  // Puts the one new tree into a stream of its own, so that the cursor can check its origin and
  // span like the rest.
  TokenStream outer(*out.arena());
  outer.push(out[expected.body_at]);
  CreatedTrees new_body(outer, model::Span::call_site());
  TokenStream call = new_body.group(Delimiter::Brace);
  new_body.end();

  CreatedTrees path(call, model::Span::call_site());
  path.colon2();
  path.ident("vandrel2");
  path.colon2();
  path.ident("entry_point");
  TokenStream call_args = path.group(Delimiter::Parenthesis);
  path.end();

  CreatedTrees closure(call_args, model::Span::call_site());
  // The first tree tells the two forms apart: a wrapped closure starts with the `:` of a path, a
  // bare one with `|`.
  if (expected.wrap) {
    require(closure.at_punct(':'), "the closure is not wrapped in AssertUnwindSafe");
    closure.colon2();
    closure.ident("std");
    closure.colon2();
    closure.ident("panic");
    closure.colon2();
    closure.ident("AssertUnwindSafe");
    TokenStream wrapped = closure.group(Delimiter::Parenthesis);
    CreatedTrees inner(wrapped, model::Span::call_site());
    check_closure(inner, *expected.body);
    inner.end();
  } else {
    require(!closure.at_punct(':'), "the closure is wrapped, which nothing asked for");
    check_closure(closure, *expected.body);
  }
  closure.punct(',', Spacing::Alone);
  const TokenTree& flag = closure.created();
  // In a token stream `true` and `false` are identifiers, not literals.
  require(
      flag.ident() != nullptr && view(flag.ident()->text()) == (expected.flag ? "true" : "false"),
      expected.flag ? "the flag is not `true`" : "the flag is not `false`");
  closure.end();
}

void check_failure(const TokenStream& item, const TokenStream& out, const Error& error,
                   const Expected& expected) {
  require(view(error.message()) == expected.message,
          "the expansion failed with another diagnostic than the input calls for");
  require(error.span() == expected.span, "the diagnostic is not at the span the input calls for");
  // The three are `compile_error`, `!` and the brace group with the message.
  require(out.size() == item.size() + 3, "a failed expansion is not the item and three more trees");
  for (std::size_t i = 0; i < item.size(); ++i) {
    require_same(tree_difference(out[i], item[i], Compare::Identity),
                 "a failed expansion changes the item");
  }
  TokenStream rendered(*out.arena());
  for (std::size_t i = item.size(); i < out.size(); ++i) rendered.push(out[i]);
  // Unlike the rewrite, whose made tokens stand at the call site, these must carry the
  // diagnostic's span, so that the compiler reports the error there.
  CreatedTrees trees(rendered, error.span());
  trees.ident("compile_error");
  trees.punct('!', Spacing::Alone);
  TokenStream inside = trees.group(Delimiter::Brace);
  trees.end();

  CreatedTrees literal(inside, error.span());
  const TokenTree& message = literal.created();
  literal.end();
  require(message.literal() != nullptr && message.literal()->is_made_string(),
          "compile_error! does not hold a string literal");
  require(message.literal()->text() == error.message(),
          "compile_error! does not hold the diagnostic's message");
}

}  // namespace

TokenStream check_expansion(const TokenStream& args, const TokenStream& item) {
  // Declared before `expected` and kept to the end, because `expected.body` may point into it.
  TokenStream hidden;
  const Expected expected = expect(args, item, hidden);
  // The entry and the expander take their streams: each gets copies.
  TokenStream out = logic::vandrel(args.clone(), item.clone());
  // The entry folds a failure into its output stream; running the expander as well gives the bare
  // error, whose message and span `check_failure` needs.
  Result<TokenStream> expanded = impl_vandrel(args.clone(), item.clone());
  if (expected.succeeds()) {
    if (!expanded.has_value()) {
      violated("the expansion failed where it must succeed: " +
               std::string(view(expanded.error().message())));
    }
    // Reading `*expanded` depends on `violated` having stopped the run when there is no value.
    require_same(stream_difference(out, *expanded, Compare::Identity),
                 "the entry's answer is not the expander's");
    check_success(item, out, expected);
  } else {
    if (expanded.has_value())
      violated("the expansion succeeded where it must fail: " + expected.message);
    check_failure(item, out, expanded.error(), expected);
  }
  check_reprints(out);
  return out;
}

void check_abi(const TokenStream& args, const TokenStream& item, const TokenStream& expected,
               std::uint32_t pick) {
  // Counted in the undisturbed run, so that the second run can pick a callback that really
  // happens.
  std::size_t callbacks = 0;
  {
    StandInCompiler compiler(args, item);
    StandInCompiler::Answer answer = compiler.expand();
    if (!answer.fault.empty()) violated("the ABI broke the protocol: " + answer.fault);
    require(answer.failure.empty(), "the ABI failed with a compiler that answers");
    require_same(stream_difference(*answer.stream, expected, Compare::Identity),
                 "the ABI's answer is not the entry's");
    callbacks = compiler.callbacks();
  }
  // Nothing can be made to fail without a callback, and the remainder below would divide by zero.
  if (callbacks == 0) return;
  StandInCompiler compiler(args, item);
  // With 5 callbacks and a pick of 17, number 2 fails. A fresh compiler replays the same input, so
  // the count from the first run still holds.
  compiler.fail_callback(pick % callbacks);
  StandInCompiler::Answer answer = compiler.expand();
  if (!answer.fault.empty()) violated("the ABI broke the protocol: " + answer.fault);
  require(!answer.stream.has_value(), "a failed callback did not fail the call");
  // The pick may land on either kind of callback, so both texts are accepted.
  require(answer.failure ==
                  std::string(kFailurePrefix) + "the compiler could not give the text of a token" ||
              answer.failure == std::string(kFailurePrefix) +
                                    "the compiler could not give the contents of a group",
          "a failed callback failed the call with another failure text");
}

void check_reprints(const TokenStream& stream) {
  const std::string printed = testkit::print(stream);
  testkit::TextSource source;
  auto relexed = source.lex(printed);
  if (auto* error = std::get_if<testkit::LexError>(&relexed)) {
    violated("printed text does not lex: " + error->to_string() + "\n" + printed);
  }
  const TokenStream& again = std::get<TokenStream>(relexed);
  // Compared by shape because the second lexing uses another source, so origins and spans cannot
  // match.
  require_same(stream_difference(stream, again, Compare::Shape),
               "printed text lexes to other trees");
  require(testkit::print(again) == printed, "printing is not stable");
}

}  // namespace vandrel::fuzz
