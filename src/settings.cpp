#include "settings.hpp"

namespace vandrel::logic {

namespace {

// In the order of `Setting`: keyword i names Setting(i).
constexpr model::Str kKeywords[] = {"assert_unwind_safe", "allow_not_macro", "proc_macro_hack"};
constexpr size_t kSettings = sizeof kKeywords / sizeof kKeywords[0];

}  // namespace

Result<Setting> ident_to_setting(const model::Ident& ident, model::Arena& arena) {
  const model::Str text = ident.text();
  for (size_t i = 0; i < kSettings; ++i) {
    if (text == kKeywords[i]) return static_cast<Setting>(i);
  }
  // "unknown setting `{}`, expected one of {}": the second part lists every
  // keyword in backticks, joined by ", ".
  model::Str parts[2 + 3 * kSettings];
  size_t count = 0;
  parts[count++] = "unknown setting `";
  parts[count++] = text;
  for (size_t i = 0; i < kSettings; ++i) {
    constexpr model::Str kBefore = "`, expected one of `", kBetween = "`, `";
    parts[count++] = i == 0 ? kBefore : kBetween;
    parts[count++] = kKeywords[i];
  }
  parts[count++] = "`";
  return Error(ident.span(), model::concat(arena, parts, count));
}

Result<Settings> parse_settings(const model::TokenStream& args) {
  Settings settings;
  // Keywords stand at even positions, commas at odd ones; groups are never
  // opened, and running out of tokens is never an error.
  for (size_t i = 0; i < args.size(); ++i) {
    const model::TokenTree& tree = args[i];
    if (i % 2 == 0) {
      const model::Ident* ident = tree.ident();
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

}  // namespace vandrel::logic
