// The attribute's argument list: setting keywords separated by commas.
#pragma once

#include "error.hpp"
#include "token.hpp"

namespace vandrel::logic {

enum class Setting : uint8_t { AssertUnwindSafe, AllowNotMacro, ProcMacroHack };

// The settings in force. Only membership matters, so setting a value twice
// is the same as once: one bit each.
class Settings {
 public:
  void set(Setting setting) { bits_ |= bit(setting); }
  bool is_set(Setting setting) const { return (bits_ & bit(setting)) != 0; }

 private:
  static constexpr uint8_t bit(Setting setting) {
    return static_cast<uint8_t>(1u << static_cast<uint8_t>(setting));
  }

  uint8_t bits_ = 0;
};

Result<Settings> parse_settings(const model::TokenStream& args);
Result<Setting> ident_to_setting(const model::Ident& ident, model::Arena& arena);

}  // namespace vandrel::logic
