#include "token.hpp"

namespace pm {

namespace {

void append_hex(std::string& out, std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return 0;
  cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Code points that `char::escape_debug` writes as `\u{..}` beyond the ASCII
// controls: the C1 controls, the soft hyphen, combining marks and the
// invisible format characters. This covers what identifiers and messages
// meet; it is the text printer's approximation of the compiler's table.
bool escapes_as_unicode(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD ||
         (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// The body of a string literal as the compiler's `Literal::string` writes
// it: `escape_debug` for every character but the single quote.
std::string escape_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(value, i, cp);
    if (len == 0) {  // not UTF-8: escaped byte by byte
      out += "\\x";
      const auto b = static_cast<unsigned char>(value[i]);
      out.push_back("0123456789abcdef"[b >> 4]);
      out.push_back("0123456789abcdef"[b & 0xF]);
      ++i;
      continue;
    }
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (cp < 0x20 || cp == 0x7F || escapes_as_unicode(cp)) {
          out += "\\u{";
          append_hex(out, cp);
          out.push_back('}');
        } else {
          out.append(value.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace

Group::Group(Delimiter delimiter, TokenStream stream, Span span)
    : Group(delimiter, span, Origin{}, detail::Owned(new detail::GroupContents(std::move(stream)))) {}

Group Group::from_source(Delimiter delimiter, Span span, Origin origin,
                         TokenStream stream) {
  return Group(delimiter, span, origin,
               detail::Owned(new detail::GroupContents(std::move(stream))));
}

TokenStream Group::stream() const {
  if (const TokenStream* inner = contents()) return *inner;
  return origin().source->contents(origin().handle);
}

namespace {

// A made text, and the view of it that the token keeps.
std::pair<detail::Owned, std::string_view> made_text(std::string written, std::string value,
                                                     bool is_string) {
  auto* made = new detail::MadeText(std::move(written), std::move(value), is_string);
  return {detail::Owned(made), made->text};
}

}  // namespace

Ident::Ident(std::string_view text, Span span) : Ident(span, Origin{}, {}, detail::Owned()) {
  auto [owned, view] = made_text(std::string(text), {}, false);
  owned_ = std::move(owned);
  set_text(view);
}

Literal Literal::string(std::string_view value, Span span) {
  auto [owned, view] = made_text(escape_string(value), std::string(value), true);
  return Literal(span, Origin{}, view, std::move(owned));
}

Literal Literal::parsed(std::string_view text, Span span) {
  auto [owned, view] = made_text(std::string(text), {}, false);
  return Literal(span, Origin{}, view, std::move(owned));
}

void TokenStream::extend(TokenStream other) {
  if (trees_.empty()) {
    trees_ = other.take_trees();
    return;
  }
  trees_.reserve(trees_.size() + other.size());
  for (TokenTree& tree : other.trees_) trees_.push_back(std::move(tree));
}

}  // namespace pm
