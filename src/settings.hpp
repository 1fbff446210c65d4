// The attribute's argument list: setting keywords separated by commas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "token.hpp"

namespace vandrel {

enum class Setting : std::uint8_t { AssertUnwindSafe, AllowNotMacro, ProcMacroHack };

// The settings in force, in the order they were added; a value may occur
// more than once, only membership matters.
class Settings {
 public:
  void set(Setting setting) { list_.push_back(setting); }
  bool is_set(Setting setting) const {
    return std::find(list_.begin(), list_.end(), setting) != list_.end();
  }
  const std::vector<Setting>& list() const { return list_; }

 private:
  std::vector<Setting> list_;
};

Result<Settings> parse_settings(pm::TokenStream args);
Result<Setting> ident_to_setting(const pm::Ident& ident);

}  // namespace vandrel
