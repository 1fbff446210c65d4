// The token model the attribute's logic works on. It mirrors the compiler's
// `proc_macro` types: a TokenStream is a sequence of TokenTree, and a tree is
// a Group, an Ident, a Punct or a Literal, each carrying a Span.
//
// Trees come from two places. A TokenSource (the compiler through the C ABI,
// or the text lexer) produces input trees; each input tree remembers its
// source and handle, so that it can go back out as the very tree received,
// and an input group may fetch its contents only when they are asked for.
// Trees made by the logic have no source and are described to the host
// field by field.
//
// Every kind of tree has the same small layout, and only a made tree owns
// anything (a group's contents, a text made at run time), through one
// counted pointer: an expansion copies, moves and drops many trees, and
// each of those costs a few instructions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pm {

enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
enum class Spacing : std::uint8_t { Joint, Alone };

// An opaque source location. The value 0 is the call site (the place of the
// macro invocation); every other value is assigned by the TokenSource that
// produced the token and means something only to it.
class Span {
 public:
  constexpr Span() = default;
  static constexpr Span call_site() { return Span(); }
  static constexpr Span from_raw(std::uint32_t raw) { return Span(raw); }
  constexpr std::uint32_t raw() const { return raw_; }
  constexpr bool is_call_site() const { return raw_ == 0; }
  friend constexpr bool operator==(Span, Span) = default;

 private:
  constexpr explicit Span(std::uint32_t raw) : raw_(raw) {}
  std::uint32_t raw_ = 0;
};

class TokenStream;

inline constexpr std::uint32_t kNoHandle = UINT32_MAX;

// Where input trees come from. Handles are the source's own numbering of the
// trees it handed out; they stay valid for one expansion.
class TokenSource {
 public:
  // The written form of an input Ident (with "r#" for a raw one) or Literal.
  // The view stays valid as long as the source.
  virtual std::string_view text(std::uint32_t handle) const = 0;
  // The trees inside an input Group, each an input tree of this source.
  virtual TokenStream contents(std::uint32_t handle) const = 0;

 protected:
  TokenSource() = default;
  TokenSource(const TokenSource&) = default;
  TokenSource& operator=(const TokenSource&) = default;
  ~TokenSource() = default;
};

// Identity of an input tree; `source == nullptr` for a tree the logic made.
struct Origin {
  const TokenSource* source = nullptr;
  std::uint32_t handle = kNoHandle;

  bool is_input() const { return source != nullptr; }
};

namespace detail {

// What the copies of one made tree share. The count is atomic because
// copies of a tree may be read and dropped on different threads.
class Payload {
 public:
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

 protected:
  Payload() = default;
  virtual ~Payload() = default;

 private:
  friend class Owned;
  std::atomic<std::uint32_t> owners_{1};
};

// A counted pointer to a Payload; empty for input trees.
class Owned {
 public:
  Owned() = default;
  explicit Owned(Payload* payload) : payload_(payload) {}
  Owned(const Owned& other) noexcept : payload_(other.payload_) {
    if (payload_ != nullptr) payload_->owners_.fetch_add(1, std::memory_order_relaxed);
  }
  Owned(Owned&& other) noexcept : payload_(std::exchange(other.payload_, nullptr)) {}
  Owned& operator=(Owned other) noexcept {
    std::swap(payload_, other.payload_);
    return *this;
  }
  ~Owned() {
    if (payload_ != nullptr && payload_->owners_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete payload_;
    }
  }

  // The payload as the type it was made with, or null.
  template <typename T>
  const T* as() const {
    return static_cast<const T*>(payload_);
  }

 private:
  Payload* payload_ = nullptr;
};

}  // namespace detail

// State every kind of tree has: where it came from and where it points, and
// room for what the kinds add (a character and spacing, a delimiter, a
// text). `respanned` records that set_span changed an input tree's span, so
// the host must apply the new span to the tree it sends back.
class TokenBase {
 public:
  Span span() const { return plain_.span; }
  void set_span(Span span) {
    plain_.respanned = plain_.respanned || (plain_.source != nullptr && span != plain_.span);
    plain_.span = span;
  }
  Origin origin() const { return Origin{plain_.source, plain_.handle}; }
  bool respanned() const { return plain_.respanned; }

 protected:
  TokenBase(Span span, Origin origin, std::uint8_t detail, char ch,
            std::string_view text, detail::Owned owned)
      : plain_{origin.source, origin.handle, span, text.data(), text_length(text), false, detail, ch},
        owned_(std::move(owned)) {}

  // An ident's or literal's written form: borrowed from a fixed text or the
  // source, or pointing into `owned_`; for an input tree, filled in the first
  // time it is asked for.
  std::string_view cached_text() const {
    if (plain_.text_len == 0 && plain_.source != nullptr) {
      const std::string_view text = plain_.source->text(plain_.handle);
      plain_.text_len = text_length(text);
      plain_.text = text.data();
    }
    return {plain_.text, plain_.text_len};
  }
  void set_text(std::string_view text) {
    plain_.text_len = text_length(text);
    plain_.text = text.data();
  }

  // A text's length as kept here; a longer text is refused, never cut.
  static std::uint32_t text_length(std::string_view text) {
    if (text.size() > UINT32_MAX) throw std::length_error("a token's text is longer than 4 GiB");
    return static_cast<std::uint32_t>(text.size());
  }

  // Everything but the owned part, in one block: a copy or a move of a tree
  // is then two wide loads and stores and the pointer.
  struct Plain {
    const TokenSource* source;  // null for a made tree
    std::uint32_t handle;
    Span span;
    const char* text;
    std::uint32_t text_len;
    bool respanned;
    std::uint8_t detail;  // Group: Delimiter; Punct: Spacing
    char ch;              // Punct
  };
  mutable Plain plain_;  // the text is filled in when first read
  detail::Owned owned_;
};

class Group : public TokenBase {
 public:
  // A new group holding `stream`; the span covers the whole group.
  Group(Delimiter delimiter, TokenStream stream, Span span = Span::call_site());
  // An input group of `origin.source`, whose contents are fetched lazily.
  static Group from_source(Delimiter delimiter, Span span, Origin origin) {
    return Group(delimiter, span, origin, detail::Owned());
  }
  // An input group whose contents are already known (the text source).
  static Group from_source(Delimiter delimiter, Span span, Origin origin,
                           TokenStream stream);

  Delimiter delimiter() const { return static_cast<Delimiter>(plain_.detail); }
  // A copy of the inner stream (trees share their storage, so this is cheap).
  TokenStream stream() const;
  // The inner stream itself when it is at hand (a group made here, or one
  // from a source that gave its contents up front); null when it would have
  // to be fetched.
  inline const TokenStream* contents() const;

 private:
  Group(Delimiter delimiter, Span span, Origin origin, detail::Owned contents)
      : TokenBase(span, origin, static_cast<std::uint8_t>(delimiter), 0, {},
                  std::move(contents)) {}
};

// Text known when the program is compiled (a string literal): tokens made
// from it borrow it instead of copying.
class StaticText {
 public:
  consteval StaticText(const char* text) : view_(text) {}  // NOLINT(google-explicit-constructor)
  constexpr std::string_view view() const { return view_; }

 private:
  std::string_view view_;
};

class Ident : public TokenBase {
 public:
  // A new identifier; a leading "r#" makes a raw identifier of the rest.
  explicit Ident(std::string_view text, Span span = Span::call_site());
  // The same from a fixed text, which is borrowed rather than copied.
  static Ident fixed(StaticText text, Span span = Span::call_site()) {
    return Ident(span, Origin{}, text.view(), detail::Owned());
  }
  // An input identifier whose text the source gives when it is asked for.
  static Ident from_source(Span span, Origin origin) {
    return Ident(span, origin, {}, detail::Owned());
  }
  // An input identifier whose text is already known; the text must stay
  // valid as long as the source, like the views TokenSource::text gives.
  static Ident from_source(Span span, Origin origin, std::string_view text) {
    return Ident(span, origin, text, detail::Owned());
  }

  // The written form: the name, with "r#" in front for a raw identifier.
  std::string_view text() const { return cached_text(); }
  bool is_raw() const { return text().substr(0, 2) == "r#"; }
  // Byte-for-byte comparison of the written form, so `r#x` never equals "x".
  bool operator==(std::string_view other) const { return text() == other; }

 private:
  Ident(Span span, Origin origin, std::string_view text, detail::Owned owned)
      : TokenBase(span, origin, 0, 0, text, std::move(owned)) {}
};

class Punct : public TokenBase {
 public:
  Punct(char ch, Spacing spacing, Span span = Span::call_site())
      : Punct(ch, spacing, span, Origin{}) {}
  static Punct from_source(char ch, Spacing spacing, Span span, Origin origin) {
    return Punct(ch, spacing, span, origin);
  }

  char as_char() const { return plain_.ch; }
  Spacing spacing() const { return static_cast<Spacing>(plain_.detail); }

 private:
  Punct(char ch, Spacing spacing, Span span, Origin origin)
      : TokenBase(span, origin, static_cast<std::uint8_t>(spacing), ch, {}, detail::Owned()) {}
};

class Literal : public TokenBase {
 public:
  // A string literal whose value is exactly `value`, escaped the way the
  // compiler's `Literal::string` escapes it.
  static Literal string(std::string_view value, Span span = Span::call_site());
  // A new literal written as `text` in any literal form (copied); the text
  // is taken as it is, unchecked.
  static Literal parsed(std::string_view text, Span span = Span::call_site());
  // An input literal whose text the source gives when it is asked for.
  static Literal from_source(Span span, Origin origin) {
    return Literal(span, origin, {}, detail::Owned());
  }
  // An input literal whose written form is already known; the text must
  // stay valid as long as the source.
  static Literal from_source(Span span, Origin origin, std::string_view text) {
    return Literal(span, origin, text, detail::Owned());
  }

  // The literal as written in source, quotes, prefixes and suffix included.
  std::string_view text() const { return cached_text(); }
  // For a literal made by `string`, its value; otherwise null.
  inline const std::string* string_value() const;

 private:
  Literal(Span span, Origin origin, std::string_view text, detail::Owned owned)
      : TokenBase(span, origin, 0, 0, text, std::move(owned)) {}
};

enum class TokenKind : std::uint8_t { Group, Ident, Punct, Literal };

class TokenTree {
 public:
  // NOLINTBEGIN(google-explicit-constructor): a token is a tree.
  TokenTree(const Group& group) : kind_(TokenKind::Group), group_(group) {}
  TokenTree(Group&& group) : kind_(TokenKind::Group), group_(std::move(group)) {}
  TokenTree(const Ident& ident) : kind_(TokenKind::Ident), ident_(ident) {}
  TokenTree(Ident&& ident) : kind_(TokenKind::Ident), ident_(std::move(ident)) {}
  TokenTree(const Punct& punct) : kind_(TokenKind::Punct), punct_(punct) {}
  TokenTree(Punct&& punct) : kind_(TokenKind::Punct), punct_(std::move(punct)) {}
  TokenTree(const Literal& literal) : kind_(TokenKind::Literal), literal_(literal) {}
  TokenTree(Literal&& literal) : kind_(TokenKind::Literal), literal_(std::move(literal)) {}
  // NOLINTEND(google-explicit-constructor)

  TokenTree(const TokenTree& other) : kind_(other.kind_) { construct(other); }
  TokenTree(TokenTree&& other) noexcept : kind_(other.kind_) { construct(std::move(other)); }
  TokenTree& operator=(const TokenTree& other) {
    if (this != &other) {
      TokenTree copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  TokenTree& operator=(TokenTree&& other) noexcept {
    if (this != &other) {
      destroy();
      kind_ = other.kind_;
      construct(std::move(other));
    }
    return *this;
  }
  ~TokenTree() { destroy(); }

  TokenKind kind() const { return kind_; }

  const Group* group() const { return kind_ == TokenKind::Group ? &group_ : nullptr; }
  const Ident* ident() const { return kind_ == TokenKind::Ident ? &ident_ : nullptr; }
  const Punct* punct() const { return kind_ == TokenKind::Punct ? &punct_ : nullptr; }
  const Literal* literal() const { return kind_ == TokenKind::Literal ? &literal_ : nullptr; }

  // A group whose delimiter is `delimiter`, or null.
  const Group* group(Delimiter delimiter) const {
    const Group* g = group();
    return g != nullptr && g->delimiter() == delimiter ? g : nullptr;
  }
  // Whether this is a Punct with character `ch`.
  bool is_punct(char ch) const {
    const Punct* p = punct();
    return p != nullptr && p->as_char() == ch;
  }

  const TokenBase& base() const {
    switch (kind_) {
      case TokenKind::Group: return group_;
      case TokenKind::Ident: return ident_;
      case TokenKind::Punct: return punct_;
      case TokenKind::Literal: break;
    }
    return literal_;
  }
  // For a Group, the span of the whole group, delimiters included.
  Span span() const { return base().span(); }
  void set_span(Span span) { const_cast<TokenBase&>(base()).set_span(span); }
  Origin origin() const { return base().origin(); }

 private:
  // Builds this tree's node, of kind `kind_`, from `other`'s.
  template <typename Other>
  void construct(Other&& other) {
    switch (kind_) {
      case TokenKind::Group: new (&group_) Group(std::forward<Other>(other).group_); return;
      case TokenKind::Ident: new (&ident_) Ident(std::forward<Other>(other).ident_); return;
      case TokenKind::Punct: new (&punct_) Punct(std::forward<Other>(other).punct_); return;
      case TokenKind::Literal: break;
    }
    new (&literal_) Literal(std::forward<Other>(other).literal_);
  }
  void destroy() {
    switch (kind_) {
      case TokenKind::Group: group_.~Group(); return;
      case TokenKind::Ident: ident_.~Ident(); return;
      case TokenKind::Punct: punct_.~Punct(); return;
      case TokenKind::Literal: break;
    }
    literal_.~Literal();
  }

  TokenKind kind_;
  union {
    Group group_;
    Ident ident_;
    Punct punct_;
    Literal literal_;
  };
};

class TokenStream {
 public:
  using const_iterator = std::vector<TokenTree>::const_iterator;

  TokenStream() = default;
  explicit TokenStream(std::vector<TokenTree> trees)
      : trees_(std::move(trees)) {}

  bool empty() const { return trees_.empty(); }
  std::size_t size() const { return trees_.size(); }
  const TokenTree& operator[](std::size_t i) const { return trees_[i]; }
  const_iterator begin() const { return trees_.begin(); }
  const_iterator end() const { return trees_.end(); }

  void reserve(std::size_t n) { trees_.reserve(n); }
  void push(const TokenTree& tree) { trees_.push_back(tree); }
  void push(TokenTree&& tree) { trees_.push_back(std::move(tree)); }
  // Builds the tree in place from a Group, Ident, Punct or Literal.
  template <typename Token>
    requires std::is_base_of_v<TokenBase, std::decay_t<Token>>
  void push(Token&& token) {
    trees_.emplace_back(std::forward<Token>(token));
  }
  // Appends every tree of `other`, in order.
  void extend(TokenStream other);
  // Appends every tree of a list, in order.
  template <typename Range>
  void extend_each(const Range& items) {
    for (const auto& item : items) push(TokenTree(item));
  }

  // Hands the trees over; the stream is left empty.
  std::vector<TokenTree> take_trees() { return std::exchange(trees_, {}); }

 private:
  std::vector<TokenTree> trees_;
};

namespace detail {

// What a made group owns: its trees.
struct GroupContents final : Payload {
  explicit GroupContents(TokenStream trees) : stream(std::move(trees)) {}
  TokenStream stream;
};

// What a made identifier or literal owns: its written form, and for a
// literal made by `Literal::string`, its value.
struct MadeText final : Payload {
  MadeText(std::string written, std::string string_value, bool is_string)
      : text(std::move(written)), value(std::move(string_value)), is_string_literal(is_string) {}
  std::string text;
  std::string value;
  bool is_string_literal;
};

}  // namespace detail

inline const TokenStream* Group::contents() const {
  const auto* contents = owned_.as<detail::GroupContents>();
  return contents != nullptr ? &contents->stream : nullptr;
}

inline const std::string* Literal::string_value() const {
  const auto* made = owned_.as<detail::MadeText>();
  return made != nullptr && made->is_string_literal ? &made->value : nullptr;
}

}  // namespace pm
