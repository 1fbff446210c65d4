#include "settings.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vandrel {

namespace {

// In the order of `Setting`: keyword i names Setting(i).
constexpr std::array<std::string_view, 3> kKeywords = {
    "assert_unwind_safe", "allow_not_macro", "proc_macro_hack"};

std::string expected_keywords() {
  std::string list;
  for (std::string_view keyword : kKeywords) {
    if (!list.empty()) list += ", ";
    list += '`';
    list += keyword;
    list += '`';
  }
  return list;
}

}  // namespace

Result<Setting> ident_to_setting(pm::Ident ident) {
  const std::string_view text = ident.text();
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (text == kKeywords[i]) return static_cast<Setting>(i);
  }
  std::string message = "unknown setting `";
  message += text;
  message += "`, expected one of ";
  message += expected_keywords();
  return Error(ident.span(), std::move(message));
}

Result<Settings> parse_settings(pm::TokenStream args) {
  Settings settings;
  const std::vector<pm::TokenTree> trees = args.take_trees();
  // Keywords stand at even positions, commas at odd ones; groups are never
  // opened, and running out of tokens is never an error.
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const pm::TokenTree& tree = trees[i];
    if (i % 2 == 0) {
      const pm::Ident* ident = tree.ident();
      if (ident == nullptr) return Error(tree.span(), "expected identifier");
      Result<Setting> setting = ident_to_setting(*ident);
      if (!setting.has_value()) return std::move(setting.error());
      settings.set(*setting);
    } else if (!tree.is_punct(',')) {
      return Error(tree.span(), "expected `,`");
    }
  }
  return settings;
}

}  // namespace vandrel
