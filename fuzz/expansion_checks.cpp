/*
 * Holds an expansion to the attribute's rules and traps at the first mismatch. check_expansion
 * runs the entry and the expander on equal input; the expander's result decides whether the
 * entry's answer is checked as a rewrite or as a failure, and the answer is then printed and lexed
 * again. Generated tokens are read in order through CreatedTrees, which checks origin and span as
 * well as text. check_abi measures the C ABI against an answer passed in, so the entry has to run
 * first. No state is kept between calls.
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

using pm::Delimiter;
using pm::Spacing;
using pm::TokenStream;
using pm::TokenTree;
using testkit::Compare;
using testkit::StandInCompiler;
using testkit::stream_difference;
using testkit::tree_difference;

std::string_view view(pm::Str text) { return std::string_view(text.ptr, text.len); }

// These texts are compared byte for byte with the expander's messages, so a rewording there has to
// be repeated here. A message that matches none of the fixed ones is taken for an unknown setting
// and traps if it does not have that form.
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

// The top-level tree of `stream` that carries `span`, or null.
const TokenTree* tree_at(const TokenStream& stream, pm::Span span) {
  // Groups are not entered, so a span that belongs only to a tree inside a group gives null, and
  // the caller's check then fails.
  for (const TokenTree& tree : stream) {
    if (tree.span() == span) return &tree;
  }
  return nullptr;
}

// Reads the trees of one stream in order, each expected to be made by the
// attribute (no input origin) at a given span.
class CreatedTrees {
 public:
  // Only a reference to the stream is kept, which is why callers hold each group's stream in a
  // named local while reading it. Reading past the end traps in next(), but leftover trees are
  // noticed only if the caller finishes with end().
  CreatedTrees(const TokenStream& stream, pm::Span span) : stream_(stream), span_(span) {}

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
  void colon2() {
    punct(':', Spacing::Joint);
    punct(':', Spacing::Alone);
  }
  void ident(std::string_view text) {
    const TokenTree& tree = created();
    require(tree.ident() != nullptr && view(tree.ident()->text()) == text,
            "a wrong identifier in generated code");
  }
  TokenStream group(Delimiter delimiter) {
    const TokenTree& tree = created();
    require(tree.group(delimiter) != nullptr, "a wrong group in generated code");
    return tree.group()->stream();
  }
  bool at_punct(char ch) const { return at_ < stream_.size() && stream_[at_].is_punct(ch); }
  void end() { require(at_ == stream_.size(), "generated code goes on too long"); }

 private:
  const TokenStream& stream_;
  pm::Span span_;
  std::size_t at_ = 0;
};

// Reads `|| BODY`, the part shared by the plain and the wrapped call. The body goes through next()
// and not created(), because it must be the input's own tree with its own origin and span, not a
// made one.
void check_closure(CreatedTrees& trees, const TokenTree& body) {
  trees.punct('|', Spacing::Joint);
  trees.punct('|', Spacing::Alone);
  require_same(tree_difference(trees.next(), body, Compare::Identity),
               "the body handed to entry_point is not the item's body");
}

void check_success(const TokenStream& item, const TokenStream& out) {
  require(!out.empty() && out.size() <= item.size(),
          "a rewritten item has more trees than the input");
  // The new body is the last tree of the answer and stands where the old body stood, so one index
  // serves both streams. With 8 input trees and 6 in the answer, trees 0 to 4 must match, item[5]
  // is the body, and item[6] and item[7] have no counterpart in the answer.
  const std::size_t body_at = out.size() - 1;
  for (std::size_t i = 0; i < body_at; ++i) {
    require_same(tree_difference(out[i], item[i], Compare::Identity),
                 "a rewritten item changes an attribute or signature tree");
    // Together with the check after the loop, this proves that the body is the first top-level
    // brace group of the item, not merely one of them.
    require(item[i].group(Delimiter::Brace) == nullptr, "the body is not the first brace group");
  }
  const TokenTree& body = item[body_at];
  require(body.group(Delimiter::Brace) != nullptr, "the body is not a brace group");

  // The last tree gets a stream of its own so that CreatedTrees can apply the origin and span
  // checks to the outer braces too, not just to what is inside them.
  TokenStream outer(*out.arena());
  outer.push(out[body_at]);
  CreatedTrees new_body(outer, pm::Span::call_site());
  TokenStream call = new_body.group(Delimiter::Brace);
  new_body.end();

  CreatedTrees path(call, pm::Span::call_site());
  path.colon2();
  path.ident("vandrel2");
  path.colon2();
  path.ident("entry_point");
  TokenStream call_args = path.group(Delimiter::Parenthesis);
  path.end();

  CreatedTrees closure(call_args, pm::Span::call_site());
  // A leading colon can only begin `::std::panic::AssertUnwindSafe(|| BODY)`; the plain form
  // starts with `|`. The arguments are not passed in here, so either form is accepted whatever the
  // settings were. Both branches leave `closure` just before the comma.
  if (closure.at_punct(':')) {
    closure.colon2();
    closure.ident("std");
    closure.colon2();
    closure.ident("panic");
    closure.colon2();
    closure.ident("AssertUnwindSafe");
    TokenStream wrapped = closure.group(Delimiter::Parenthesis);
    CreatedTrees inner(wrapped, pm::Span::call_site());
    check_closure(inner, body);
    inner.end();
  } else {
    check_closure(closure, body);
  }
  closure.punct(',', Spacing::Alone);
  const TokenTree& flag = closure.created();
  require(flag.ident() != nullptr && (*flag.ident() == "true" || *flag.ident() == "false"),
          "the flag is not `true` or `false`");
  closure.end();
}

// The message and span of a failure fit the stage that can raise it.
void check_diagnostic(const TokenStream& args, const TokenStream& item, std::string_view message,
                      pm::Span span) {
  if (message == kOnlyFunctions || message == kGuard) {
    require(span == pm::Span::call_site(), "a whole-item diagnostic not at the call site");
  } else if (message == kExpectedBracket) {
    // The call site is accepted as well as a tree of the item, so this diagnostic needs no tree to
    // point at.
    require(span == pm::Span::call_site() || tree_at(item, span) != nullptr,
            "`expected [` not at a tree of the item");
  } else if (message == kExpectedIdent || message == kExpectedComma) {
    require(tree_at(args, span) != nullptr, "a settings diagnostic not at an argument");
  } else {
    // The length test has to come before the suffix test: it keeps the subtraction from wrapping
    // around on a short message, stops prefix and suffix from overlapping, and demands at least
    // one character of name. For a setting `foo`, the 17-character prefix is followed by 3
    // characters, so the name below is substr(17, 3).
    require(message.substr(0, kUnknownSetting.size()) == kUnknownSetting &&
                message.size() > kUnknownSetting.size() + kExpectedOneOf.size() &&
                message.substr(message.size() - kExpectedOneOf.size()) == kExpectedOneOf,
            "a diagnostic with an unknown message");
    const TokenTree* at = tree_at(args, span);
    require(at != nullptr && at->ident() != nullptr,
            "an unknown setting not at an identifier of the arguments");
    const std::string_view name = message.substr(
        kUnknownSetting.size(), message.size() - kUnknownSetting.size() - kExpectedOneOf.size());
    require(view(at->ident()->text()) == name, "an unknown setting names another identifier");
  }
}

void check_failure(const TokenStream& args, const TokenStream& item, const TokenStream& out,
                   const Error& error) {
  // The three extra trees are `compile_error`, `!` and the brace group. An item of 4 trees thus
  // gives 7, with the item at 0 to 3 and the rendered error at 4 to 6. The item is kept whole,
  // including anything after its body.
  require(out.size() == item.size() + 3, "a failed expansion is not the item and three more trees");
  for (std::size_t i = 0; i < item.size(); ++i) {
    require_same(tree_difference(out[i], item[i], Compare::Identity),
                 "a failed expansion changes the item");
  }
  TokenStream rendered(*out.arena());
  for (std::size_t i = item.size(); i < out.size(); ++i) rendered.push(out[i]);
  // All the made trees, the literal inside the braces included, must carry the error's span, so
  // that the compiler reports the message at the place the expander chose.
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
  // The literal's text is compared with the bare message, without quotes or escapes.
  require(message.literal()->text() == error.message(),
          "compile_error! does not hold the diagnostic's message");
  check_diagnostic(args, item, view(error.message()), error.span());
}

}  // namespace

TokenStream check_expansion(const TokenStream& args, const TokenStream& item) {
  // The entry and the expander take their streams: each gets copies.
  TokenStream out = vandrel::vandrel(args.clone(), item.clone());
  // The expander is run separately because the entry returns a plain stream either way; only this
  // result tells success from failure and gives the message and span that the failure check needs.
  Result<TokenStream> expanded = impl_vandrel(args.clone(), item.clone());
  if (expanded.has_value()) {
    require_same(stream_difference(out, *expanded, Compare::Identity),
                 "the entry's answer is not the expander's");
    check_success(item, out);
  } else {
    check_failure(args, item, out, expanded.error());
  }
  check_reprints(out);
  return out;
}

void check_abi(const TokenStream& args, const TokenStream& item, const TokenStream& expected,
               std::uint32_t pick) {
  // Declared outside the block because the count outlives the first host. That run answers every
  // callback and shows how many the input causes, which the second run needs to choose one that
  // will really happen.
  std::size_t callbacks = 0;
  {
    StandInCompiler host(args, item);
    StandInCompiler::Answer answer = host.expand();
    if (!answer.fault.empty()) violated("the ABI broke the protocol: " + answer.fault);
    require(answer.failure.empty(), "the ABI failed with a host that answers");
    require_same(stream_difference(*answer.stream, expected, Compare::Identity),
                 "the ABI's answer is not the entry's");
    callbacks = host.callbacks();
  }
  // Without callbacks there is nothing to refuse, and the remainder below would divide by zero.
  // Otherwise any `pick` lands in range: with 3 callbacks, a pick of 7 refuses number 1.
  if (callbacks == 0) return;
  StandInCompiler host(args, item);
  host.fail_callback(pick % callbacks);
  StandInCompiler::Answer answer = host.expand();
  if (!answer.fault.empty()) violated("the ABI broke the protocol: " + answer.fault);
  // A refused callback must give a failure text and no stream, while still keeping to the
  // protocol. Either text is accepted, since the chosen number may fall on a text or a contents
  // request.
  require(!answer.stream.has_value(), "a failed callback did not fail the call");
  require(answer.failure ==
                  std::string(kFailurePrefix) + "the compiler could not give the text of a token" ||
              answer.failure == std::string(kFailurePrefix) +
                                    "the compiler could not give the contents of a group",
          "a failed callback failed the call with another failure text");
}

void check_reprints(const TokenStream& stream) {
  const std::string printed = pm::text::print(stream);
  pm::text::TextSource source;
  auto relexed = source.lex(printed);
  if (auto* error = std::get_if<pm::text::LexError>(&relexed)) {
    violated("printed text does not lex: " + error->to_string() + "\n" + printed);
  }
  const TokenStream& again = std::get<TokenStream>(relexed);
  // Only the shape can be compared, because the second lexing uses a new source and gives the
  // trees other origins and positions.
  require_same(stream_difference(stream, again, Compare::Shape),
               "printed text lexes to other trees");
  require(pm::text::print(again) == printed, "printing is not stable");
}

}  // namespace vandrel::fuzz
