// Token trees back to source text, one space between trees except after a
// joint punct. Walks the groups with an explicit stack, so any depth prints.
#include <string>
#include <utility>
#include <vector>

#include "text_source.hpp"

namespace pm::text {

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
    const bool comment = after_joint_slash_ && !next.empty() &&
                         (next.front() == '/' || next.front() == '*');
    if (need_space_ || comment) out_.push_back(' ');
  }

  std::string out_;
  bool need_space_ = false;
  bool after_joint_slash_ = false;
};

struct Frame {
  TokenStream trees;
  std::size_t next = 0;
  Delimiter delimiter = Delimiter::None;
};

}  // namespace

std::string print(const TokenStream& stream) {
  Printer printer;
  std::vector<Frame> stack;
  stack.push_back(Frame{stream, 0, Delimiter::None});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.trees.size()) {
      printer.close(frame.delimiter);
      stack.pop_back();
      continue;
    }
    const TokenTree& tree = frame.trees[frame.next++];
    if (const Group* group = tree.group()) {
      printer.open(group->delimiter());
      Frame inner{group->stream(), 0, group->delimiter()};
      stack.push_back(std::move(inner));  // `frame` and `tree` are stale now
    } else if (const Punct* punct = tree.punct()) {
      const char ch = punct->as_char();
      printer.atom(std::string_view(&ch, 1), punct->spacing() == Spacing::Joint);
    } else if (const Ident* ident = tree.ident()) {
      printer.atom(ident->text(), false);
    } else if (const Literal* literal = tree.literal()) {
      printer.atom(literal->text(), false);
    }
  }
  return printer.take();
}

std::string print(const TokenTree& tree) {
  TokenStream stream;
  stream.push(tree);
  return print(stream);
}

}  // namespace pm::text
