// The item splitter: cuts the item that carries the attribute into its
// outer attributes, its signature and its body, the brace group that ends
// the item. It knows nothing else of the grammar.
//
// What it gives borrows the item: the attributes and the signature point
// into the item's trees (and an attribute's path into its brackets'
// contents, which stay in the call's arena), so the item must outlive them.
#pragma once

#include "error.hpp"
#include "token.hpp"

namespace vandrel::logic {

// A forward-only cursor over the top-level trees of one stream, with one
// tree of look-ahead.
class TokenCursor {
 public:
  explicit TokenCursor(const model::TokenStream& stream) : stream_(stream) {}

  // The next tree without taking it; null at the end.
  const model::TokenTree* peek() const {
    return next_ < stream_.size() ? &stream_[next_] : nullptr;
  }
  // Takes the next tree; null at the end.
  const model::TokenTree* take() { return next_ < stream_.size() ? &stream_[next_++] : nullptr; }
  // Where the next tree stands, or the end.
  const model::TokenTree* position() const { return stream_.begin() + next_; }
  // The end of the stream.
  const model::TokenTree* end() const { return stream_.end(); }
  // Takes the trees before `to`, a place between the position and the end.
  void take_until(const model::TokenTree* to) { next_ = static_cast<size_t>(to - stream_.begin()); }

 private:
  const model::TokenStream& stream_;
  size_t next_ = 0;
};

// One outer attribute `#[...]`, exactly as it stood in the item.
struct Attribute {
  const model::TokenTree* pound;  // the `#` punct
  const model::TokenTree* group;  // the bracket group after it
  const model::Ident* path;       // the first tree inside, when an ident; else null

  // Whether `path` is present and its written form equals `name`.
  bool path_is_ident(model::Str name) const { return path != nullptr && *path == name; }
  // Appends `pound`, then `group`, unchanged.
  void emit_tokens(model::TokenStream& out) const {
    out.push(*pound);
    out.push(*group);
  }
};

// The body is the brace group that ends the item: the last brace group at
// the top level, so that a const block in the signature (`-> Foo<{ 3 }>`,
// a where clause) stays in it; or the item's last tree when that is a
// none-delimited group around one brace group and nothing else, which is
// what `macro_rules!` makes of a `$body:block`. The signature is every tree
// between the attributes and the tree the body stands in; the trees after
// that are dropped.
struct ParsedItem {
  model::Vec<Attribute> attrs;
  model::Slice<model::TokenTree> signature;
  model::TokenTree body;  // always a brace group
};

// The trees after the attributes, up to the body.
struct Signature {
  model::Slice<model::TokenTree> trees;
  // The body: a brace group of the item, or the one inside its last tree;
  // null when there is none.
  const model::TokenTree* body;
};

Result<ParsedItem> parse_input(const model::TokenStream& item);
Result<Optional<Attribute>> parse_next_attr(TokenCursor& cursor);
// Takes the signature's trees; the tree the body stands in is then the
// cursor's next one. Of the trees after the attributes it compares each
// from the end back to the body, and asks for the contents of none but the
// last, when that is a none-delimited group.
Signature parse_signature(TokenCursor& cursor);

}  // namespace vandrel::logic
