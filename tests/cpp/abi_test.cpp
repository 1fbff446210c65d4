// The C ABI as the Rust entry sees it: the raw operations `vandrel_expand`
// answers with for a few items described by hand, what it asks the host
// for, and that a failure anywhere inside a call comes back as the output's
// failure text instead of escaping.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vandrel_abi.h"

namespace {

// A tree as the host holds it: its description, its text (idents and
// literals) and its contents (groups).
struct Node {
  VandrelTree tree{};
  std::string text;
  std::vector<Node> children;
};

Node ident(std::string text) { return Node{{VANDREL_TREE_IDENT, 0, 0, 0}, std::move(text), {}}; }
Node punct(char ch) {
  return Node{{VANDREL_TREE_PUNCT, 0, VANDREL_SPACING_ALONE, static_cast<std::uint8_t>(ch)}, "", {}};
}
Node group(std::uint8_t delimiter, std::vector<Node> children = {}) {
  return Node{{VANDREL_TREE_GROUP, delimiter, 0, 0}, "", std::move(children)};
}

// `fn f() {}`, whose body holds a tree that must never be asked for.
std::vector<Node> plain_fn() {
  return {ident("fn"), ident("f"), group(VANDREL_DELIM_PARENTHESIS),
          group(VANDREL_DELIM_BRACE, {ident("body")})};
}

// How a callback misbehaves.
enum class Fault { None, ContentsFails, TextFails, AbsurdLength, ThrowsBadAlloc, ThrowsRuntimeError, ThrowsInt };

class Host {
 public:
  Host(const std::vector<Node>& args, const std::vector<Node>& item, Fault fault = Fault::None)
      : fault_(fault) {
    args_ = adopt(args);
    item_ = adopt(item);
  }

  // Runs the call; the operations rendered one word each, or the failure.
  std::string expand() {
    const VandrelHost host{this, &Host::text_cb, &Host::contents_cb};
    VandrelOutput out{};
    vandrel_expand(&host, args_, item_, &out);
    std::string answer;
    if (out.failure != nullptr) {
      EXPECT_EQ(out.ops, nullptr);
      answer = "failure: " + std::string(out.failure, out.failure_len);
    } else {
      for (std::size_t i = 0; i < out.len; ++i) answer += (i == 0 ? "" : " ") + render(out.ops[i]);
    }
    vandrel_output_free(&out);
    EXPECT_EQ(out.owner, nullptr);
    return answer;
  }

  std::set<std::uint32_t> contents_asked;
  std::set<std::uint32_t> text_asked;

 private:
  VandrelTrees adopt(const std::vector<Node>& nodes) {
    std::vector<VandrelTree>& run = runs_.emplace_back();
    const auto first = static_cast<std::uint32_t>(nodes_.size());
    for (const Node& node : nodes) {
      run.push_back(node.tree);
      nodes_.push_back(&node);
    }
    return VandrelTrees{run.data(), run.size(), first};
  }

  // INPUT as `in<handle>` (a run as `in<first>..<last>`), `*` on its last use; created tokens by what they
  // hold, joint puncts with a `+`; `@<span>` for any span but the call site.
  static std::string render(const VandrelOp& op) {
    // Only idents and literals carry text; an OPEN's `len` counts trees.
    const std::string text = op.text == nullptr ? std::string() : std::string(op.text, op.len);
    std::string word;
    switch (op.kind) {
      case VANDREL_OP_INPUT:
        word = "in" + std::to_string(op.handle);
        if (op.len != 1) word += ".." + std::to_string(op.handle + op.len - 1);
        if ((op.flags & VANDREL_FLAG_LAST_USE) != 0) word += '*';
        if ((op.flags & VANDREL_FLAG_RESPAN) == 0) return word;
        break;
      case VANDREL_OP_OPEN: word = std::string(1, "({[<"[op.delimiter]); break;
      case VANDREL_OP_CLOSE: word = ")"; break;
      case VANDREL_OP_IDENT: word = text; break;
      case VANDREL_OP_PUNCT:
        word = std::string(1, static_cast<char>(op.ch));
        if (op.spacing == VANDREL_SPACING_JOINT) word += '+';
        break;
      case VANDREL_OP_STRING: word = '"' + text + '"'; break;
      case VANDREL_OP_LITERAL: word = "lit:" + text; break;
      default: word = "?";
    }
    if (op.span != VANDREL_SPAN_CALL_SITE) word += '@' + std::to_string(op.span);
    return word;
  }

  static int text_cb(void* ctx, std::uint32_t handle, const char** ptr, std::size_t* len) {
    auto& self = *static_cast<Host*>(ctx);
    self.text_asked.insert(handle);
    if (self.fault_ == Fault::TextFails) return 1;
    const std::string& text = self.nodes_.at(handle)->text;
    *ptr = text.data();
    *len = text.size();
    return 0;
  }

  static int contents_cb(void* ctx, std::uint32_t handle, VandrelTrees* out) {
    auto& self = *static_cast<Host*>(ctx);
    self.contents_asked.insert(handle);
    switch (self.fault_) {
      case Fault::None: break;
      case Fault::ContentsFails: return 1;
      case Fault::TextFails: break;
      case Fault::AbsurdLength: {
        static const VandrelTree none{};
        *out = VandrelTrees{&none, SIZE_MAX / 2, 0};
        return 0;
      }
      // A host written in C++ could throw; the call must still not let go.
      case Fault::ThrowsBadAlloc: throw std::bad_alloc();
      case Fault::ThrowsRuntimeError: throw std::runtime_error("the host broke down");
      case Fault::ThrowsInt: throw 42;
    }
    *out = self.adopt(self.nodes_.at(handle)->children);
    return 0;
  }

  Fault fault_;
  std::deque<const Node*> nodes_;  // by handle
  std::deque<std::vector<VandrelTree>> runs_;
  VandrelTrees args_{};
  VandrelTrees item_{};
};

TEST(Abi, UnchangedTreesGoBackByHandleAndNewTokensAtTheCallSite) {
  const std::vector<Node> args = {ident("allow_not_macro")};
  const std::vector<Node> item = plain_fn();
  Host host(args, item);
  // Handles: 0 the argument; 1 `fn`, 2 `f`, 3 `()`, 4 the body.
  EXPECT_EQ(host.expand(),
            "in1..3* { :+ : vandrel2 :+ : entry_point ( |+ | in4* , false ) )");
  EXPECT_EQ(host.contents_asked, std::set<std::uint32_t>{}) << "the body is never opened";
  EXPECT_EQ(host.text_asked, std::set<std::uint32_t>{0});
}

TEST(Abi, OnlyAttributeBracketsAreOpened) {
  const std::vector<Node> args;
  std::vector<Node> item = {punct('#'), group(VANDREL_DELIM_BRACKET, {ident("proc_macro")})};
  for (Node& node : plain_fn()) item.push_back(std::move(node));
  Host host(args, item);
  // Handles: 0 `#`, 1 `[..]`, 2..5 the function; 6 `proc_macro`, inside.
  EXPECT_EQ(host.expand(),
            "in0..4* { :+ : vandrel2 :+ : entry_point ( :+ : std :+ : panic :+ : "
            "AssertUnwindSafe ( |+ | in5* ) , false ) )");
  EXPECT_EQ(host.contents_asked, std::set<std::uint32_t>{1});
  EXPECT_EQ(host.text_asked, std::set<std::uint32_t>{6});
}

TEST(Abi, AnErrorComesAfterTheItemAtTheSpanOfTheFaultyToken) {
  const std::vector<Node> args = {punct(',')};
  const std::vector<Node> item = plain_fn();
  Host host(args, item);
  // The comma has handle 0, so its span is referred to as 1.
  EXPECT_EQ(host.expand(),
            "in1..4* compile_error@1 !@1 {@1 \"expected identifier\"@1 )@1");
}

struct FaultCase {
  Fault fault;
  const char* failure;
};

class AbiFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AbiFault, ComesBackAsTheFailureText) {
  const std::vector<Node> args;
  std::vector<Node> item = {punct('#'), group(VANDREL_DELIM_BRACKET, {ident("doc")})};
  for (Node& node : plain_fn()) item.push_back(std::move(node));
  Host host(args, item, GetParam().fault);
  EXPECT_EQ(host.expand(), std::string("failure: #[vandrel] could not expand this item: ") +
                               GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, AbiFault,
    ::testing::Values(
        FaultCase{Fault::ContentsFails, "the compiler could not give the contents of a group"},
        FaultCase{Fault::TextFails, "the compiler could not give the text of a token"},
        FaultCase{Fault::AbsurdLength, "the compiler handed over more tokens than can be numbered"},
        FaultCase{Fault::ThrowsBadAlloc, "out of memory"},
        FaultCase{Fault::ThrowsRuntimeError, "the host broke down"},
        FaultCase{Fault::ThrowsInt, "an unknown C++ exception"}));

}  // namespace
