/*
 * Converts between UTF-8 and code points, sorts code points into white space and identifier
 * characters, and writes characters and strings in escaped form. The functions keep no state. A
 * decoded length of zero is the one sign of malformed input, and callers must handle it before
 * they advance, or they would stay on the same byte.
 */
#include "unicode.hpp"

#include <algorithm>
#include <iterator>

namespace vandrel::testkit::unicode {

namespace {

// A table of these must be sorted by `lo` with no overlaps, because the lookup examines a single
// range. A lone code point has `lo` equal to `hi`.
struct Range {
  std::uint32_t lo;
  std::uint32_t hi;  // inclusive
};

// Letters of the common scripts (non-ASCII part of XID_Start), sorted.
constexpr Range kStart[] = {
    {0x00AA, 0x00AA},   {0x00B5, 0x00B5},   {0x00BA, 0x00BA},   {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02C1},  // Latin, IPA
    {0x02C6, 0x02D1},   {0x02E0, 0x02E4},   {0x02EC, 0x02EC},   {0x02EE, 0x02EE}, {0x0370, 0x0374},
    {0x0376, 0x0377},  // Greek
    {0x037B, 0x037D},   {0x037F, 0x037F},   {0x0386, 0x0386},   {0x0388, 0x038A}, {0x038C, 0x038C},
    {0x038E, 0x03A1},   {0x03A3, 0x03F5},   {0x03F7, 0x0481},   {0x048A, 0x052F},  // Cyrillic
    {0x0531, 0x0556},   {0x0560, 0x0588},                                          // Armenian
    {0x05D0, 0x05EA},   {0x05EF, 0x05F2},                                          // Hebrew
    {0x0620, 0x064A},   {0x066E, 0x066F},   {0x0671, 0x06D3},                      // Arabic
    {0x06D5, 0x06D5},   {0x0904, 0x0939},   {0x093D, 0x093D},                      // Devanagari
    {0x0950, 0x0950},   {0x0958, 0x0961},   {0x0E01, 0x0E30},                      // Thai
    {0x0E32, 0x0E32},   {0x0E40, 0x0E46},   {0x10A0, 0x10C5},                      // Georgian
    {0x10D0, 0x10FA},   {0x10FC, 0x1248},                                          // Hangul Jamo
    {0x1E00, 0x1F15},   {0x1F18, 0x1F1D},   {0x1F20, 0x1F45},                      // Greek ext.
    {0x1F48, 0x1F4D},   {0x1F50, 0x1F57},   {0x1F59, 0x1F59},   {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D},
    {0x1F5F, 0x1F7D},   {0x1F80, 0x1FB4},   {0x1FB6, 0x1FBC},   {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC},
    {0x1FD0, 0x1FD3},   {0x1FD6, 0x1FDB},   {0x1FE0, 0x1FEC},   {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC},
    {0x2C00, 0x2CE4},                                          // Glagolitic
    {0x3041, 0x3096},   {0x309D, 0x309F},   {0x30A1, 0x30FA},  // Kana
    {0x30FC, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA48C},                                          // CJK, Yi
    {0xAC00, 0xD7A3},   {0xF900, 0xFA6D},                      // Hangul
    {0xFF21, 0xFF3A},   {0xFF41, 0xFF5A},   {0xFF66, 0xFF9D},  // full width
    {0x20000, 0x2A6DF}, {0x2A700, 0x2EBE0}, {0x30000, 0x3134A},
};

// What may follow a letter besides letters (non-ASCII part of XID_Continue
// minus XID_Start): combining marks, digits and connector punctuation.
constexpr Range kContinue[] = {
    {0x00B7, 0x00B7}, {0x0300, 0x036F},   {0x0387, 0x0387}, {0x0483, 0x0487}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2},   {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x0669}, {0x0670, 0x0670},   {0x06F0, 0x06F9}, {0x093A, 0x093C}, {0x093E, 0x094F},
    {0x0951, 0x0957}, {0x0962, 0x0963},   {0x0966, 0x096F}, {0x0E31, 0x0E31}, {0x0E33, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x0E50, 0x0E59},   {0x1DC0, 0x1DFF}, {0x203F, 0x2040}, {0x2054, 0x2054},
    {0x20D0, 0x20DC}, {0x20E1, 0x20E1},   {0x20E5, 0x20F0}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},   {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F}, {0xFF10, 0xFF19},
    {0xFF3F, 0xFF3F}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool in_table(const Range (&table)[N], std::uint32_t cp) {
  // Finds the first range that starts past the code point; only the one before it can hold the
  // value. For U+00D7 in the letters that is 0xC0 to 0xD6, which ends too early, so the answer is
  // no. A value below the whole table has no range before it, hence the test against the
  // beginning.
  const Range* it =
      std::upper_bound(std::begin(table), std::end(table), cp,
                       [](std::uint32_t value, const Range& r) { return value < r.lo; });
  return it != std::begin(table) && cp <= std::prev(it)->hi;
}

bool is_ascii_alpha(std::uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

// Code points that `char::escape_debug` writes as `\u{..}` beyond the ASCII
// controls: the C1 controls, the soft hyphen, combining marks and the
// invisible format characters. This covers what identifiers and messages
// meet; it is an approximation of the compiler's table.
bool escapes_as_unicode(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xE0000 && cp <= 0xE0FFF);
}

}  // namespace

// Needs `i` to be inside `s`. Returns the length of the sequence, or 0 with `cp` left untouched
// when it is malformed or cut off.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms and get length 0, as do stray
  // continuation bytes. This is why two-byte sequences need no overlong test later.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || len > s.size() - i) return 0;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For C3 A9 the lead gives 3, and 3 shifted by 6 with 0x29 added is U+00E9.
  std::uint32_t value = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // Some bad values still have well-shaped bytes: E0 80 80 decodes to 0, ED A0 80 to the surrogate
  // 0xD800, and F4 90 80 80 to 0x110000.
  const bool overlong = (len == 3 && value < 0x800) || (len == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  cp = value;
  return len;
}

// Does not check its argument: surrogates and values above 0x10FFFF are for the caller to keep
// out. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Digits come out lowest first and are then written in reverse, so 0x0A with two digits gives
// `0a`. The loop body runs at least once, which makes zero `0`. The buffer holds the eight digits
// of a 32-bit value, so `min_digits` must not exceed 8.
void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < min_digits);
  while (n > 0) out.push_back(buf[--n]);
}

// The no-break space U+00A0 is not among these, so the tokenizer rejects it as an unknown start of
// token.
bool is_whitespace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0x200E || cp == 0x200F ||
         cp == 0x2028 || cp == 0x2029;
}

bool is_id_start(std::uint32_t cp) {
  // ASCII is decided here because the tables hold only code points above it.
  if (cp < 0x80) return is_ascii_alpha(cp) || cp == '_';
  return in_table(kStart, cp);
}

bool is_id_continue(std::uint32_t cp) {
  if (cp < 0x80) {
    return is_ascii_alpha(cp) || cp == '_' || (cp >= '0' && cp <= '9');
  }
  return in_table(kStart, cp) || in_table(kContinue, cp);
}

std::string for_message(std::uint32_t cp) {
  switch (cp) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case 0: return "\\0";
    default: break;
  }
  std::string out;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || is_whitespace(cp) || cp > 0x10FFFF) {
    out = "\\u{";
    append_hex(out, cp);
    out.push_back('}');
  } else {
    append_utf8(out, cp);
  }
  return out;
}

std::string quoted_string(std::string_view value, bool escape_single_quote) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(value, i, cp);
    // Steps over one byte only, so that a good character behind the bad one survives: C3 41 is
    // written as `\xc3` and then `A`.
    if (len == 0) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(value[i]), 2);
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
      // A single quote needs no escape between double quotes, so the caller chooses.
      case '\'': out += escape_single_quote ? "\\'" : "'"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || escapes_as_unicode(cp)) {
          out += "\\u{";
          append_hex(out, cp);
          out.push_back('}');
        } else {
          // Copies the original bytes, already proven well-formed by the decoding above.
          out.append(value.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace vandrel::testkit::unicode
