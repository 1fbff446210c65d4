// The item splitter: cuts the item that carries the attribute into its
// outer attributes, its signature and its body, the first brace group at
// the top level. It knows nothing else of the grammar.
#pragma once

#include "error.hpp"
#include "token.hpp"

namespace vandrel {

// A forward-only cursor over the top-level trees of one stream, with one
// tree of look-ahead.
class TokenCursor {
 public:
  explicit TokenCursor(pm::TokenStream stream) : trees_(stream.take_trees()) {}

  // The next tree without taking it; null at the end.
  const pm::TokenTree* peek() const { return next_ < trees_.size() ? &trees_[next_] : nullptr; }
  // How many trees are left to take.
  size_t remaining() const { return trees_.size() - next_; }
  // Takes the next tree; null at the end.
  const pm::TokenTree* take() { return next_ < trees_.size() ? &trees_[next_++] : nullptr; }
  pm::Arena& arena() const { return *trees_.arena(); }

 private:
  pm::Vec<pm::TokenTree> trees_;
  size_t next_ = 0;
};

// One outer attribute `#[...]`, exactly as it stood in the item.
struct Attribute {
  pm::TokenTree pound;       // the `#` punct
  pm::TokenTree group;       // the bracket group after it
  Optional<pm::Ident> path;  // the first tree inside, when an ident

  // Whether `path` is present and its written form equals `name`.
  bool path_is_ident(pm::Str name) const { return path.has_value() && *path == name; }
  // Appends `pound`, then `group`, unchanged.
  void emit_tokens(pm::TokenStream& out) const {
    out.push(pound);
    out.push(group);
  }
};

struct ParsedItem {
  pm::Vec<Attribute> attrs;
  pm::Vec<pm::TokenTree> signature;
  pm::TokenTree body;  // always a brace group
};

Result<ParsedItem> parse_input(pm::TokenStream item);
Result<Optional<Attribute>> parse_next_attr(TokenCursor& cursor);
pm::Vec<pm::TokenTree> parse_signature(TokenCursor& cursor);

}  // namespace vandrel
