// An in-process host for the C ABI: it plays the compiler's half of
// `vandrel_expand` over token trees that the text source lexed, and replays
// the operations of the answer into a stream, checking as it goes that the
// answer keeps the protocol (handles it gave out, balanced groups, no use of
// a tree after its last use, span references it can resolve).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi_codes.hpp"
#include "token.hpp"
#include "vandrel_abi.h"

namespace vandrel::testing {

class FakeHost {
 public:
  struct Answer {
    std::optional<pm::TokenStream> stream;  // the replayed output
    std::string failure;  // the output's failure text, when it has one
    std::string fault;    // how the answer broke the protocol, if it did
  };

  // The trees of `args` and of `item` get handles, the arguments first.
  FakeHost(const pm::TokenStream& args, const pm::TokenStream& item) {
    args_ = describe(args);
    item_ = describe(item);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Makes callback number `n` (counting from 0) report failure.
  void fail_callback(std::size_t n) { fail_at_ = n; }
  // How many callbacks the last expansion made.
  std::size_t callbacks() const { return callbacks_; }

  Answer expand() {
    callbacks_ = 0;
    fault_.clear();
    last_used_.assign(last_used_.size(), false);
    VandrelHost host{this, &FakeHost::text_cb, &FakeHost::contents_cb};
    VandrelOutput out{};
    vandrel_expand(&host, args_, item_, &out);
    Answer answer = read(out);
    vandrel_output_free(&out);
    if (answer.fault.empty()) answer.fault = fault_;
    return answer;
  }

 private:
  struct Frame {
    pm::Delimiter delimiter;
    pm::Span span;
    std::size_t announced;  // how many trees the OPEN said it holds
    pm::TokenStream stream;
  };

  // Gives each tree of `stream` the next handle and describes it.
  VandrelTrees describe(const pm::TokenStream& stream) {
    std::vector<VandrelTree>& run = runs_.emplace_back();
    const auto first = static_cast<std::uint32_t>(arena_.size());
    for (const pm::TokenTree& tree : stream) {
      run.push_back(pm::abi::describe(tree));
      arena_.push_back(tree);
      last_used_.push_back(false);
    }
    return VandrelTrees{run.data(), run.size(), first};
  }

  bool should_fail() { return callbacks_++ == fail_at_; }

  const pm::TokenTree* tree(std::uint32_t handle, const char* what) {
    if (handle < arena_.size()) return &arena_[handle];
    if (fault_.empty()) fault_ = std::string(what) + " of an unknown handle";
    return nullptr;
  }

  static int text_cb(void* ctx, std::uint32_t handle, const char** ptr,
                     std::size_t* len) {
    auto& self = *static_cast<FakeHost*>(ctx);
    if (self.should_fail()) return 1;
    const pm::TokenTree* t = self.tree(handle, "text");
    if (t == nullptr) return 1;
    std::string_view text;
    if (const pm::Ident* i = t->ident()) {
      text = i->text();
    } else if (const pm::Literal* l = t->literal()) {
      text = l->text();
    } else {
      if (self.fault_.empty()) self.fault_ = "text of a group or punct";
      return 1;
    }
    *ptr = text.data();
    *len = text.size();
    return 0;
  }

  static int contents_cb(void* ctx, std::uint32_t handle, VandrelTrees* out) {
    auto& self = *static_cast<FakeHost*>(ctx);
    if (self.should_fail()) return 1;
    const pm::TokenTree* t = self.tree(handle, "contents");
    if (t == nullptr) return 1;
    const pm::Group* group = t->group();
    if (group == nullptr) {
      if (self.fault_.empty()) self.fault_ = "contents of a tree that is no group";
      return 1;
    }
    *out = self.describe(group->stream());
    return 0;
  }

  std::optional<pm::Span> span(std::uint32_t ref, std::string& fault) {
    if (ref == VANDREL_SPAN_CALL_SITE) return pm::Span::call_site();
    if (ref - 1 < arena_.size()) return arena_[ref - 1].span();
    fault = "span of an unknown handle";
    return std::nullopt;
  }

  Answer read(const VandrelOutput& out) {
    Answer answer;
    if ((out.ops == nullptr) == (out.failure == nullptr)) {
      answer.fault = "the output must set exactly one of ops and failure";
      return answer;
    }
    if (out.failure != nullptr) {
      answer.failure.assign(out.failure, out.failure_len);
      return answer;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{pm::Delimiter::None, pm::Span(), 0, {}});
    std::string& fault = answer.fault;
    for (std::size_t i = 0; i < out.len && fault.empty(); ++i) {
      const VandrelOp& op = out.ops[i];
      // An input tree's `span` is read only when it is to be respanned.
      const bool keeps_span =
          op.kind == VANDREL_OP_INPUT && (op.flags & VANDREL_FLAG_RESPAN) == 0;
      std::optional<pm::Span> at =
          keeps_span ? pm::Span::call_site() : span(op.span, fault);
      if (!at) break;
      pm::TokenStream& into = stack.back().stream;
      // Only idents and literals carry text; an OPEN's `len` counts trees.
      const std::string_view text =
          op.text == nullptr ? std::string_view() : std::string_view(op.text, op.len);
      switch (op.kind) {
        case VANDREL_OP_INPUT: {
          const bool respan = (op.flags & VANDREL_FLAG_RESPAN) != 0;
          if (op.len == 0 || op.handle >= arena_.size() || op.len > arena_.size() - op.handle) {
            fault = "an unknown input handle";
          } else if (respan && op.len != 1) {
            fault = "a respanned run of input trees";
          }
          for (std::size_t h = op.handle; fault.empty() && h < op.handle + op.len; ++h) {
            if (last_used_[h]) {
              fault = "an input tree used after its last use";
              break;
            }
            last_used_[h] = (op.flags & VANDREL_FLAG_LAST_USE) != 0;
            pm::TokenTree t = arena_[h];
            if (respan) t.set_span(*at);
            into.push(std::move(t));
          }
          break;
        }
        case VANDREL_OP_OPEN:
          if (std::optional<pm::Delimiter> delimiter = pm::abi::delimiter_from_code(op.delimiter)) {
            stack.push_back(Frame{*delimiter, *at, op.len, {}});
          } else {
            fault = "a group with an unknown delimiter";
          }
          break;
        case VANDREL_OP_CLOSE: {
          if (stack.size() == 1) {
            fault = "a close without an open";
            break;
          }
          Frame done = std::move(stack.back());
          stack.pop_back();
          if (done.stream.size() != done.announced) {
            fault = "an OPEN that announced another number of trees";
            break;
          }
          stack.back().stream.push(
              pm::Group(done.delimiter, std::move(done.stream), done.span));
          break;
        }
        case VANDREL_OP_IDENT:
          if (text.empty()) fault = "an empty identifier";
          else into.push(pm::Ident(text, *at));
          break;
        case VANDREL_OP_PUNCT:
          if (op.spacing > VANDREL_SPACING_ALONE || op.ch == 0 || op.ch >= 0x80) {
            fault = "a malformed punct";
          } else {
            const pm::Spacing spacing =
                op.spacing == VANDREL_SPACING_JOINT ? pm::Spacing::Joint : pm::Spacing::Alone;
            into.push(pm::Punct(static_cast<char>(op.ch), spacing, *at));
          }
          break;
        case VANDREL_OP_STRING:
          into.push(pm::Literal::string(text, *at));
          break;
        case VANDREL_OP_LITERAL:
          if (text.empty()) fault = "an empty literal";
          else into.push(pm::Literal::parsed(text, *at));
          break;
        default:
          fault = "an unknown operation";
      }
    }
    if (fault.empty() && stack.size() != 1) fault = "a group left open";
    if (fault.empty() && stack.back().stream.size() != out.trees) {
      fault = "another number of top-level trees than the output says";
    }
    if (fault.empty()) answer.stream = std::move(stack.front().stream);
    return answer;
  }

  // Element addresses stay put as these grow: the ABI keeps the pointers
  // it was given until the call returns.
  std::deque<pm::TokenTree> arena_;
  std::deque<std::vector<VandrelTree>> runs_;
  std::vector<bool> last_used_;
  VandrelTrees args_{};
  VandrelTrees item_{};
  std::size_t fail_at_ = static_cast<std::size_t>(-1);
  std::size_t callbacks_ = 0;
  std::string fault_;
};

}  // namespace vandrel::testing
