// The token model the attribute's logic works on. It mirrors the compiler's
// `proc_macro` types: a TokenStream is a sequence of TokenTree, and a tree is
// a Group, an Ident, a Punct or a Literal, each carrying a Span.
//
// Trees come from two places. A TokenSource (the compiler through the C ABI,
// or the test tools' lexer) produces input trees; each input tree remembers
// its source and handle, so that it can go back out as the very tree
// received, and an input group fetches its contents only when they are
// asked for. Trees made by the logic have no source and are described to the
// compiler field by field.
//
// Every tree is a small block of plain data; what it points to (a made
// group's trees, a text) lives in the call's Arena or is fixed in the
// program, so copying a tree copies a few words.
#pragma once

#include "arena.hpp"

namespace vandrel::boundary {
// The C ABI's access to what the model keeps from the logic
// (host/boundary/model_access.hpp).
struct ModelAccess;
}  // namespace vandrel::boundary

namespace vandrel::model {

// A borrowed run of UTF-8 bytes.
struct Str {
  const char* ptr = nullptr;
  size_t len = 0;

  constexpr Str() = default;
  constexpr Str(const char* p, size_t n) : ptr(p), len(n) {}
  // A literal of the program: `Str("abc")`.
  template <size_t N>
  constexpr Str(const char (&text)[N]) : ptr(text), len(N - 1) {}

  bool empty() const { return len == 0; }
  bool operator==(Str other) const {
    return len == other.len && (len == 0 || same_bytes(ptr, other.ptr, len));
  }
};

enum class Delimiter : uint8_t { Parenthesis, Brace, Bracket, None };
enum class Spacing : uint8_t { Joint, Alone };

// An opaque source location. The value 0 is the call site (the place of the
// macro invocation); every other value is assigned by the TokenSource that
// produced the token and means something only to it.
class Span {
 public:
  constexpr Span() = default;
  static constexpr Span call_site() { return Span(); }
  static constexpr Span from_raw(uint32_t raw) { return Span(raw); }
  constexpr uint32_t raw() const { return raw_; }
  friend constexpr bool operator==(Span, Span) = default;

 private:
  constexpr explicit Span(uint32_t raw) : raw_(raw) {}
  uint32_t raw_ = 0;
};

class TokenStream;
class TokenTree;

enum class TokenKind : uint8_t { Group, Ident, Punct, Literal };

inline constexpr uint32_t kNoHandle = kU32Max;

// Where input trees come from. Handles are the source's own numbering of the
// trees it handed out; they stay valid for one expansion. A source that
// cannot answer records why in `arena` and answers empty.
struct TokenSource {
  using TextHook = Str (*)(const void* ctx, uint32_t handle);
  using ContentsHook = TokenStream (*)(const void* ctx, uint32_t handle);

  constexpr TokenSource(const void* ctx, Arena* arena, TextHook text, ContentsHook contents)
      : ctx(ctx), arena(arena), text(text), contents(contents) {}

  const void* ctx;
  // The arena the trees of the source live in.
  Arena* arena;
  // The written form of an input Ident (with "r#" for a raw one) or, from
  // a source that knows it, Literal (see Literal::text); it stays valid as
  // long as the source.
  TextHook text;
  // The trees inside an input Group, each an input tree of this source.
  ContentsHook contents;

 private:
  friend class Group;
  friend struct boundary::ModelAccess;

  // The first of those trees alone, kept in `arena`, or null for an empty
  // group: all that a reader of the group's start needs (an attribute's
  // path), without room for the others. Asked as `contents` is, and it
  // hands out the same handles. Without it, `contents` answers.
  const TokenTree* (*first_)(const void* ctx, uint32_t handle) = nullptr;
};

// What every kind of tree has: where it came from, where it points, and
// room for what the kinds add (a character and spacing, a delimiter, a text,
// a made group's trees). A tree gets its span when it is made; an input
// tree keeps the one it came with, as the C ABI sends it back.
class TokenBase {
 public:
  Span span() const { return span_; }
  // Null for a tree the logic made.
  const TokenSource* source() const { return source_; }
  uint32_t handle() const { return source_ != nullptr ? input_.handle : kNoHandle; }

 protected:
  // A tree the logic makes.
  constexpr TokenBase(TokenKind kind, Span span, uint8_t detail, char ch, Str text)
      : source_(nullptr),
        text_(text.ptr),
        text_len_(text.len),
        span_(span),
        bits_(pack(kind, detail, ch)) {}
  // An input tree of `source`.
  constexpr TokenBase(TokenKind kind, Span span, const TokenSource* source, uint32_t handle,
                      uint8_t detail, char ch)
      : TokenBase(pack(kind, detail, ch), span, source, handle) {}
  // An input tree of `source` whose kind, detail and character are
  // already packed as `bits_` holds them.
  constexpr TokenBase(uint32_t bits, Span span, const TokenSource* source, uint32_t handle)
      : source_(source), cached_(nullptr), input_{handle, 0}, span_(span), bits_(bits) {}

  static constexpr uint32_t pack(TokenKind kind, uint8_t detail, char ch) {
    return static_cast<uint32_t>(kind) | uint32_t{detail} << 8 |
           uint32_t{static_cast<uint8_t>(ch)} << 16;
  }
  TokenKind kind() const { return static_cast<TokenKind>(bits_ & 0xff); }
  uint8_t detail() const { return static_cast<uint8_t>(bits_ >> 8); }
  char ch() const { return static_cast<char>(bits_ >> 16); }

  // An input ident's or literal's text, kept in the tree itself: `text`
  // when the source gave it with the tree, else the source's answer, kept
  // when the tree is first read. Copies made after that read the kept text;
  // a copy made before asks the source once itself, when it is first read.
  // So making an input tree allocates nothing, and the logic, which reads a
  // text through the tree it looks at, asks for it once.
  void keep_text(Str text) const {
    if (text.len < kU32Max) {
      cached_ = text.ptr;
      input_.cached_len = static_cast<uint32_t>(text.len);
      return;
    }
    // A text whose length needs more than 32 bits is kept whole in a cell
    // of the source's arena; without memory for it, the source is asked at
    // every read.
    if (void* at = source_->arena->allocate(sizeof(Str))) {
      cached_ = construct_at<Str>(at, text);
      input_.cached_len = kLongText;
    }
  }

  // `tree`, an input ident or literal, with `text` kept when the source
  // gave one.
  template <typename T>
  static T with_text(T tree, Str text) {
    if (text.ptr != nullptr) tree.keep_text(text);
    return tree;
  }

  // An ident's or literal's written form: fixed in the program, in the
  // arena, or the source's.
  Str cached_text() const {
    if (source_ == nullptr) return Str(text_, text_len_);
    if (cached_ != nullptr) {
      if (input_.cached_len == kLongText) return *static_cast<const Str*>(cached_);
      return Str(static_cast<const char*>(cached_), input_.cached_len);
    }
    const Str text = fetch_text();
    keep_text(text);
    return text;
  }

  // The kept length that says the text is in a cell of its own.
  static constexpr uint32_t kLongText = kU32Max;

  const TokenSource* source_;
  union {
    const char* text_;             // a made Ident or Literal
    const TokenStream* contents_;  // a made Group's trees
    // An input Ident or Literal: its text's bytes once known, else null;
    // or the cell that holds a long text.
    mutable const void* cached_;
  };
  struct Input {
    uint32_t handle;
    mutable uint32_t cached_len;  // of `cached_`, or kLongText
  };
  union {
    size_t text_len_;  // a made Ident or Literal
    Input input_;      // an input tree
  };
  Span span_;
  // Which of the four the tree is (the low byte), and above it what the
  // kind adds: a byte of detail (Group: Delimiter; Punct: Spacing; Literal:
  // is a string), then a Punct's character. One word, so that a tree is
  // written with a few whole stores. Every kind has the members of this
  // class and no other, so a TokenTree reads it through any of them.
  uint32_t bits_;

 private:
  friend class TokenTree;
  friend struct boundary::ModelAccess;

  // The source's answer; an empty text is kept as a non-null pointer, so
  // that it is asked for once.
  Str fetch_text() const {
    const Str text = source_->text(source_->ctx, input_.handle);
    return text.ptr != nullptr ? text : Str("", 0);
  }
};

class Group : public TokenBase {
 public:
  // A new group holding `stream`, which moves into the stream's arena; the
  // span covers the whole group.
  Group(Delimiter delimiter, TokenStream&& stream, Span span = Span::call_site());
  // An input group, whose contents the source gives when asked.
  static Group from_source(Delimiter delimiter, Span span, const TokenSource* source,
                           uint32_t handle) {
    return Group(delimiter, span, source, handle);
  }

  Delimiter delimiter() const { return static_cast<Delimiter>(detail()); }
  // A copy of the inner stream.
  TokenStream stream() const;
  // The first tree inside, or null for an empty group; it lives as long as
  // the group's arena. An input group's source may make it alone.
  const TokenTree* first() const;
  // The inner trees of a made group; null for an input group.
  const TokenStream* contents() const { return source_ == nullptr ? contents_ : nullptr; }

 private:
  friend struct boundary::ModelAccess;
  constexpr Group(Delimiter delimiter, Span span, const TokenSource* source, uint32_t handle)
      : TokenBase(TokenKind::Group, span, source, handle, static_cast<uint8_t>(delimiter), 0) {}
  constexpr Group(uint32_t bits, Span span, const TokenSource* source, uint32_t handle)
      : TokenBase(bits, span, source, handle) {}
};

class Ident : public TokenBase {
 public:
  // A new identifier whose written form is `text`, borrowed: a literal of
  // the program, or text in the arena.
  explicit constexpr Ident(Str text, Span span = Span::call_site())
      : TokenBase(TokenKind::Ident, span, 0, 0, text) {}
  // An input identifier; its text is asked for when first read, unless the
  // source gives it here (it must then live as long as the source).
  static Ident from_source(Span span, const TokenSource* source, uint32_t handle,
                           Str text = Str()) {
    return with_text(Ident(span, source, handle), text);
  }

  // The written form: the name, with "r#" in front for a raw identifier.
  Str text() const { return cached_text(); }
  // Byte-for-byte comparison of the written form, so `r#x` never equals "x".
  bool operator==(Str other) const { return text() == other; }

 private:
  Ident(Span span, const TokenSource* source, uint32_t handle)
      : TokenBase(TokenKind::Ident, span, source, handle, 0, 0) {}
};

class Punct : public TokenBase {
 public:
  constexpr Punct(char ch, Spacing spacing, Span span = Span::call_site())
      : TokenBase(TokenKind::Punct, span, static_cast<uint8_t>(spacing), ch, Str()) {}
  static Punct from_source(char ch, Spacing spacing, Span span, const TokenSource* source,
                           uint32_t handle) {
    return Punct(ch, spacing, span, source, handle);
  }

  char as_char() const { return ch(); }
  Spacing spacing() const { return static_cast<Spacing>(detail()); }

 private:
  Punct(char ch, Spacing spacing, Span span, const TokenSource* source, uint32_t handle)
      : TokenBase(TokenKind::Punct, span, source, handle, static_cast<uint8_t>(spacing), ch) {}
};

class Literal : public TokenBase {
 public:
  // A string literal whose value is exactly `value` (borrowed, like an
  // Ident's text); the Rust entry writes it the way the compiler's
  // `Literal::string` does.
  static Literal string(Str value, Span span = Span::call_site()) { return Literal(span, value); }
  // An input literal, its text as Ident::from_source takes it.
  static Literal from_source(Span span, const TokenSource* source, uint32_t handle,
                             Str text = Str()) {
    return with_text(Literal(span, source, handle), text);
  }

  // For a string literal made here, its value; for an input literal, the
  // literal as written in source (quotes, prefixes and suffix included),
  // from a source that knows it: the C ABI's does not, and reading one
  // there fails the call.
  Str text() const { return cached_text(); }
  // Made by `string`, as every literal made here is; false for an input
  // literal.
  bool is_made_string() const { return detail() != 0; }

 private:
  constexpr Literal(Span span, Str value) : TokenBase(TokenKind::Literal, span, 1, 0, value) {}
  Literal(Span span, const TokenSource* source, uint32_t handle)
      : TokenBase(TokenKind::Literal, span, source, handle, 0, 0) {}
};

class TokenTree {
 public:
  // Implicit, as a token is a tree.
  constexpr TokenTree(const Group& group) : group_(group) {}
  constexpr TokenTree(const Ident& ident) : ident_(ident) {}
  constexpr TokenTree(const Punct& punct) : punct_(punct) {}
  constexpr TokenTree(const Literal& literal) : literal_(literal) {}

  // Read through `group_` whichever member is live: the four share their
  // members (a common initial sequence), which a union lets any of them read.
  TokenKind kind() const { return group_.kind(); }

  const Group* group() const { return kind() == TokenKind::Group ? &group_ : nullptr; }
  const Ident* ident() const { return kind() == TokenKind::Ident ? &ident_ : nullptr; }
  const Punct* punct() const { return kind() == TokenKind::Punct ? &punct_ : nullptr; }
  const Literal* literal() const { return kind() == TokenKind::Literal ? &literal_ : nullptr; }

  // A group whose delimiter is `delimiter`, or null.
  const Group* group(Delimiter delimiter) const {
    return kind() == TokenKind::Group && group_.delimiter() == delimiter ? &group_ : nullptr;
  }
  // Whether this is a Punct with character `ch`.
  bool is_punct(char ch) const { return kind() == TokenKind::Punct && punct_.as_char() == ch; }

  // Like the kind, read through `group_`: no branch on the kind.
  // For a Group, the span of the whole group, delimiters included.
  Span span() const { return group_.span(); }
  const TokenSource* source() const { return group_.source(); }
  uint32_t handle() const { return group_.handle(); }
  // Whether this is the input tree `handle` of `source` (not null).
  bool is_input(const TokenSource* source, uint32_t handle) const {
    return group_.source_ == source && group_.input_.handle == handle;
  }

 private:
  friend struct boundary::ModelAccess;

  union {
    Group group_;
    Ident ident_;
    Punct punct_;
    Literal literal_;
  };
};

static_assert(sizeof(void*) != 8 || sizeof(TokenTree) == 32,
              "a tree is 32 bytes on a 64-bit target");

// A sequence of trees in an arena. Streams move; a copy is made with
// `clone`. A stream made without an arena stays empty.
class TokenStream {
 public:
  TokenStream() = default;
  explicit TokenStream(Arena& arena) : trees_(arena) {}
  // A stream with room for `room` trees from the start (out of line: the
  // logic makes its streams so).
  TokenStream(Arena& arena, size_t room);

  TokenStream clone() const { return TokenStream(trees_.clone()); }

  Arena* arena() const { return trees_.arena(); }
  bool empty() const { return trees_.empty(); }
  size_t size() const { return trees_.size(); }
  const TokenTree& operator[](size_t i) const { return trees_[i]; }
  const TokenTree* begin() const { return trees_.begin(); }
  const TokenTree* end() const { return trees_.end(); }

  void reserve(size_t n) { trees_.reserve(n); }
  void push(const TokenTree& tree) { trees_.push(tree); }
  // Appends a new group around `inner`, which moves into the group.
  void push_group(Delimiter delimiter, TokenStream&& inner, Span span = Span::call_site());
  // Appends every tree of `other`, in order.
  void extend(const TokenStream& other) { trees_.append(other.trees_); }
  // Appends a run of trees of another stream, in order, in one copy.
  void extend(Slice<TokenTree> trees) { trees_.append(trees.begin(), trees.size()); }

  // Room for `n` more trees at the end (see Vec::grow_by): the caller
  // builds each of them in place.
  void* grow_by(size_t n) { return trees_.grow_by(n); }
  // Keeps the first `n` trees and the room of the others, so that trees
  // pushed after them take their place.
  void truncate(size_t n) { trees_.truncate(n); }

  // Empties the stream and gives its room back: for a stream whose trees
  // nothing points at any more (copies of them may live on).
  void release() { trees_.release(); }

 private:
  explicit TokenStream(Vec<TokenTree> trees) : trees_(moved(trees)) {}

  Vec<TokenTree> trees_;
};

// Text made at run time, kept in `arena`: the concatenation of `parts`.
// Empty when memory ran out.
Str concat(Arena& arena, const Str* parts, size_t count);

}  // namespace vandrel::model
