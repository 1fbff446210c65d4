#include "settings.hpp"

namespace vandrel {

namespace {

// In the order of `Setting`: keyword i names Setting(i).
constexpr pm::Str kKeywords[] = {"assert_unwind_safe", "allow_not_macro", "proc_macro_hack"};
constexpr size_t kSettings = sizeof kKeywords / sizeof kKeywords[0];

}  // namespace

Result<Setting> ident_to_setting(const pm::Ident& ident, pm::Arena& arena) {
  const pm::Str text = ident.text();
  for (size_t i = 0; i < kSettings; ++i) {
    if (text == kKeywords[i]) return static_cast<Setting>(i);
  }
  // "unknown setting `{}`, expected one of {}": the second part lists every
  // keyword in backticks, joined by ", ".
  pm::Str parts[2 + 3 * kSettings];
  size_t count = 0;
  parts[count++] = "unknown setting `";
  parts[count++] = text;
  for (size_t i = 0; i < kSettings; ++i) {
    constexpr pm::Str kBefore = "`, expected one of `", kBetween = "`, `";
    parts[count++] = i == 0 ? kBefore : kBetween;
    parts[count++] = kKeywords[i];
  }
  parts[count++] = "`";
  return Error(ident.span(), pm::concat(arena, parts, count));
}

Result<Settings> parse_settings(const pm::TokenStream& args) {
  Settings settings;
  // Keywords stand at even positions, commas at odd ones; groups are never
  // opened, and running out of tokens is never an error.
  for (size_t i = 0; i < args.size(); ++i) {
    const pm::TokenTree& tree = args[i];
    if (i % 2 == 0) {
      const pm::Ident* ident = tree.ident();
      if (ident == nullptr) return Error(tree.span(), "expected identifier");
      // Every stream a source hands over lives in the call's arena.
      Result<Setting> setting = ident_to_setting(*ident, *args.arena());
      if (!setting.has_value()) return setting.error();
      settings.set(*setting);
    } else if (!tree.is_punct(',')) {
      return Error(tree.span(), "expected `,`");
    }
  }
  return settings;
}

}  // namespace vandrel
