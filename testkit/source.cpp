// The tables of a TextSource: what its spans and trees point to.
#include "source.hpp"

#include <charconv>

namespace vandrel::testkit {

using model::Span;
using model::Str;
using model::TokenStream;

namespace {

void append_number(std::string& out, std::uint32_t value) {
  // A 32-bit value needs at most ten digits, so to_chars cannot run out of room and its error code
  // can go unchecked.
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string line_column(std::uint32_t line, std::uint32_t column) {
  std::string out;
  append_number(out, line);
  out.push_back(':');
  append_number(out, column);
  return out;
}

}  // namespace

std::string LexError::to_string() const { return line_column(line, column) + ": " + message; }

// The token source holds this object's address as the context of the two static functions, so the
// object must stay where it was built.
TextSource::TextSource() : source_{this, &arena_, &TextSource::text_of, &TextSource::contents_of} {}

std::optional<SpanInfo> TextSource::info(Span span) const {
  // Raw span values count from 1: with three spans stored, 3 reads spans_[2] and 4 gives nothing.
  // The call site has no entry in the table.
  if (span == model::Span::call_site() || span.raw() > spans_.size()) return std::nullopt;
  return spans_[span.raw() - 1];
}

std::string TextSource::describe(Span span) const {
  if (span == model::Span::call_site()) return "call_site";
  const std::optional<SpanInfo> at = info(span);
  if (!at) return "unknown";
  return line_column(at->line, at->column);
}

Str TextSource::text(std::uint32_t handle) const {
  return handle < trees_.size() ? trees_[handle].text : Str();
}

TokenStream TextSource::contents(std::uint32_t handle) const {
  // Reads source_.arena on each call instead of using arena_, which is how a live ArenaScope takes
  // effect.
  TokenStream out(*source_.arena);
  if (handle < trees_.size() && trees_[handle].group != kNotAGroup) {
    out.extend(groups_[trees_[handle].group]);
  }
  return out;
}

Str TextSource::text_of(const void* ctx, std::uint32_t handle) {
  return static_cast<const TextSource*>(ctx)->text(handle);
}

TokenStream TextSource::contents_of(const void* ctx, std::uint32_t handle) {
  return static_cast<const TextSource*>(ctx)->contents(handle);
}

}  // namespace vandrel::testkit
