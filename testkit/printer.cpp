// Token trees back to source text, one space between trees except after a
// joint punct. Walks the groups with an explicit stack, so any depth prints.
#include <string>
#include <utility>
#include <vector>

#include "group_trees.hpp"
#include "source.hpp"
#include "unicode.hpp"

namespace vandrel::testkit {

using model::Delimiter;
using model::Group;
using model::Ident;
using model::Literal;
using model::Punct;
using model::Spacing;
using model::Str;
using model::TokenStream;
using model::TokenTree;

namespace {

class Printer {
 public:
  // An identifier, literal or punct.
  void atom(std::string_view text, bool joint_punct) {
    separate(text);
    out_.append(text);
    need_space_ = !joint_punct;
    after_joint_slash_ = joint_punct && text == "/";
  }

  void open(Delimiter delimiter) {
    switch (delimiter) {
      case Delimiter::Parenthesis: start("(", false); break;
      case Delimiter::Bracket: start("[", false); break;
      case Delimiter::Brace: start("{", true); break;
      case Delimiter::None: break;  // the contents stand in their place
    }
  }

  void close(Delimiter delimiter) {
    switch (delimiter) {
      case Delimiter::Parenthesis: out_.push_back(')'); break;
      case Delimiter::Bracket: out_.push_back(']'); break;
      case Delimiter::Brace: out_.append(" }"); break;
      case Delimiter::None: return;
    }
    need_space_ = true;
    after_joint_slash_ = false;
  }

  std::string take() { return std::move(out_); }

 private:
  void start(std::string_view opener, bool space_inside) {
    separate(opener);
    out_.append(opener);
    need_space_ = space_inside;
    after_joint_slash_ = false;
  }

  // A joint `/` glued to `/` or `*` would start a comment, so it gets the
  // one space that is otherwise left out after a joint punct.
  void separate(std::string_view next) {
    const bool comment =
        after_joint_slash_ && !next.empty() && (next.front() == '/' || next.front() == '*');
    if (need_space_ || comment) out_.push_back(' ');
  }

  std::string out_;
  bool need_space_ = false;
  bool after_joint_slash_ = false;
};

// The trees of one stream being printed. A made group's trees are read
// where they are; an input group's are a copy from its source, kept here.
struct Frame {
  TokenStream owned;
  const TokenTree* next = nullptr;
  const TokenTree* end = nullptr;
  Delimiter delimiter = Delimiter::None;
};

Frame frame_of(const Group& group) {
  Frame frame;
  frame.delimiter = group.delimiter();
  const TokenStream& trees = inner_trees(group, frame.owned);
  frame.next = trees.begin();
  frame.end = trees.end();
  return frame;
}

std::string_view view(Str text) { return std::string_view(text.ptr, text.len); }

// Prints the trees [begin, end).
std::string print_trees(const TokenTree* begin, const TokenTree* end) {
  Printer printer;
  std::vector<Frame> stack;
  stack.push_back(Frame{TokenStream(), begin, end, Delimiter::None});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      printer.close(frame.delimiter);
      stack.pop_back();
      continue;
    }
    const TokenTree& tree = *frame.next++;
    if (const Group* group = tree.group()) {
      printer.open(group->delimiter());
      // A move keeps the trees where they are in the arena, so the pointers
      // of every frame stay good as the stack grows.
      stack.push_back(frame_of(*group));  // `frame` is stale now
    } else if (const Punct* punct = tree.punct()) {
      const char ch = punct->as_char();
      printer.atom(std::string_view(&ch, 1), punct->spacing() == Spacing::Joint);
    } else if (const Ident* ident = tree.ident()) {
      printer.atom(view(ident->text()), false);
    } else if (const Literal* literal = tree.literal()) {
      if (literal->is_made_string()) {
        printer.atom(unicode::quoted_string(view(literal->text())), false);
      } else {
        printer.atom(view(literal->text()), false);
      }
    }
  }
  return printer.take();
}

}  // namespace

std::string print(const TokenStream& stream) { return print_trees(stream.begin(), stream.end()); }

std::string print(const TokenTree& tree) { return print_trees(&tree, &tree + 1); }

}  // namespace vandrel::testkit
