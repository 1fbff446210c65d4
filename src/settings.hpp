// The attribute's argument list: setting keywords separated by commas.
#pragma once

#include <stdint.h>

#include "error.hpp"
#include "token.hpp"

namespace vandrel {

enum class Setting : uint8_t { AssertUnwindSafe, AllowNotMacro, ProcMacroHack };

// The settings in force, in the order they were added; a value may occur
// more than once, only membership matters.
class Settings {
 public:
  explicit Settings(pm::Arena& arena) : entries_(arena) {}

  void set(Setting setting) { entries_.push(setting); }
  bool is_set(Setting setting) const {
    for (Setting entry : entries_) {
      if (entry == setting) return true;
    }
    return false;
  }

 private:
  pm::Vec<Setting> entries_;
};

Result<Settings> parse_settings(pm::TokenStream args);
Result<Setting> ident_to_setting(const pm::Ident& ident, pm::Arena& arena);

}  // namespace vandrel
