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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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

// State every kind of tree has: where it came from and where it points.
// `respanned` records that set_span changed an input tree's span, so the
// host must apply the new span to the tree it sends back.
class TokenBase {
 public:
  Span span() const { return span_; }
  void set_span(Span span) {
    respanned_ = respanned_ || (origin_.is_input() && span != span_);
    span_ = span;
  }
  const Origin& origin() const { return origin_; }
  bool respanned() const { return respanned_; }

 protected:
  TokenBase(Span span, Origin origin) : origin_(origin), span_(span) {}

 private:
  Origin origin_;
  Span span_;
  bool respanned_ = false;
};

class Group : public TokenBase {
 public:
  // A new group holding `stream`; the span covers the whole group.
  Group(Delimiter delimiter, TokenStream stream, Span span = Span::call_site());
  // An input group of `origin.source`, whose contents are fetched lazily.
  static Group from_source(Delimiter delimiter, Span span, Origin origin);
  // An input group whose contents are already known (the text source).
  static Group from_source(Delimiter delimiter, Span span, Origin origin,
                           TokenStream stream);

  Delimiter delimiter() const { return delimiter_; }
  // A copy of the inner stream (trees share their storage, so this is cheap).
  TokenStream stream() const;
  // The inner stream itself when it is at hand (a group made here, or one
  // from a source that gave its contents up front); null when it would have
  // to be fetched.
  const TokenStream* contents() const { return contents_.get(); }

 private:
  Group(Delimiter delimiter, Span span, Origin origin,
        std::shared_ptr<const TokenStream> contents);

  std::shared_ptr<const TokenStream> contents_;  // null: ask the source
  Delimiter delimiter_;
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
  static Ident fixed(StaticText text, Span span = Span::call_site());
  // An input identifier whose text the source gives when it is asked for.
  static Ident from_source(Span span, Origin origin);
  // An input identifier whose text is already known; the text must stay
  // valid as long as the source, like the views TokenSource::text gives.
  static Ident from_source(Span span, Origin origin, std::string_view text);

  // The written form: the name, with "r#" in front for a raw identifier.
  std::string_view text() const;
  bool is_raw() const { return text().substr(0, 2) == "r#"; }
  // Byte-for-byte comparison of the written form, so `r#x` never equals "x".
  bool operator==(std::string_view other) const { return text() == other; }

 private:
  Ident(Span span, Origin origin, std::string_view text,
        std::shared_ptr<const std::string> owned);
  // Borrowed from a fixed text or the source, or a view of `owned_`; for an
  // input ident, filled in the first time the text is asked for.
  mutable std::string_view text_;
  std::shared_ptr<const std::string> owned_;  // set for a text made at run time
};

class Punct : public TokenBase {
 public:
  Punct(char ch, Spacing spacing, Span span = Span::call_site());
  static Punct from_source(char ch, Spacing spacing, Span span, Origin origin);

  char as_char() const { return ch_; }
  Spacing spacing() const { return spacing_; }

 private:
  Punct(char ch, Spacing spacing, Span span, Origin origin);
  char ch_;
  Spacing spacing_;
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
  static Literal from_source(Span span, Origin origin);
  // An input literal whose written form is already known; the text must
  // stay valid as long as the source.
  static Literal from_source(Span span, Origin origin, std::string_view text);

  // The literal as written in source, quotes, prefixes and suffix included.
  std::string_view text() const;
  // For a literal made by `string`, its value; otherwise null.
  const std::string* string_value() const {
    return made_ != nullptr && made_->is_string ? &made_->value : nullptr;
  }

 private:
  // What a literal made by `string` owns; kept out of line, so that trees
  // stay small to move.
  struct Made {
    std::string text;
    std::string value;
    bool is_string;
  };

  Literal(Span span, Origin origin, std::string_view text,
          std::shared_ptr<const Made> made);
  mutable std::string_view text_;  // as for Ident
  std::shared_ptr<const Made> made_;
};

enum class TokenKind : std::uint8_t { Group, Ident, Punct, Literal };

class TokenTree {
 public:
  TokenTree(Group group) : node_(std::move(group)) {}     // NOLINT(google-explicit-constructor)
  TokenTree(Ident ident) : node_(std::move(ident)) {}     // NOLINT(google-explicit-constructor)
  TokenTree(Punct punct) : node_(std::move(punct)) {}     // NOLINT(google-explicit-constructor)
  TokenTree(Literal literal) : node_(std::move(literal)) {}  // NOLINT(google-explicit-constructor)

  TokenKind kind() const { return static_cast<TokenKind>(node_.index()); }

  const Group* group() const { return std::get_if<Group>(&node_); }
  const Ident* ident() const { return std::get_if<Ident>(&node_); }
  const Punct* punct() const { return std::get_if<Punct>(&node_); }
  const Literal* literal() const { return std::get_if<Literal>(&node_); }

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
    return std::visit([](const auto& t) -> const TokenBase& { return t; },
                      node_);
  }
  // For a Group, the span of the whole group, delimiters included.
  Span span() const { return base().span(); }
  void set_span(Span span) {
    std::visit([span](auto& t) { t.set_span(span); }, node_);
  }
  const Origin& origin() const { return base().origin(); }

 private:
  std::variant<Group, Ident, Punct, Literal> node_;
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
  void push(TokenTree tree) { trees_.push_back(std::move(tree)); }
  // Builds the tree in place from a Group, Ident, Punct or Literal. (It also
  // keeps g++ from warning about a temporary variant it cannot see through.)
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

}  // namespace pm
