// The attribute's argument list: setting keywords separated by commas.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "token.hpp"

namespace vandrel {

enum class Setting : std::uint8_t { AssertUnwindSafe, AllowNotMacro, ProcMacroHack };

// The settings in force, in the order they were added; a value may occur
// more than once, only membership matters. The first few live inline, since
// an expansion rarely holds more than four.
class Settings {
 public:
  void set(Setting setting) {
    if (inline_count_ < inline_.size()) {
      inline_[inline_count_++] = setting;
    } else {
      overflow_.push_back(setting);
    }
  }
  bool is_set(Setting setting) const {
    const auto inline_end = inline_.begin() + inline_count_;
    return std::find(inline_.begin(), inline_end, setting) != inline_end ||
           std::find(overflow_.begin(), overflow_.end(), setting) != overflow_.end();
  }
  // Every entry, in order.
  std::vector<Setting> list() const {
    std::vector<Setting> all(inline_.begin(), inline_.begin() + inline_count_);
    all.insert(all.end(), overflow_.begin(), overflow_.end());
    return all;
  }

 private:
  std::array<Setting, 8> inline_{};
  std::size_t inline_count_ = 0;
  std::vector<Setting> overflow_;
};

Result<Settings> parse_settings(pm::TokenStream args);
Result<Setting> ident_to_setting(pm::Ident ident);

}  // namespace vandrel
