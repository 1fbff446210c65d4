/*
 * Runs attribute argument text through the lexer into parse_settings and checks both outcomes. One
 * table pairs accepted lists with the settings that must be on afterwards; the other pairs refused
 * lists with the error message and the position it points at. Two more tests build their input
 * without a table: one wraps a keyword in an invisible group by hand, the other fills Settings
 * through set alone. The parsing tests keep their TextSource alive to the end, because the streams
 * use its arena and positions are looked up in it.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "support.hpp"

namespace vandrel::logic {
namespace {

using testkit::lex;

// A new setting is checked only once it is named here and added to the loops below; the subset
// test also needs its bounds 8 and 3 raised.
constexpr Setting kUnwind = Setting::AssertUnwindSafe;
constexpr Setting kAllow = Setting::AllowNotMacro;
constexpr Setting kHack = Setting::ProcMacroHack;

// `expected` is searched, not walked in step with the text, so its order and repeats carry no
// weight: `{kHack, kAllow, kHack}` asks for the same as `{kAllow, kHack}`.
struct SettingsCase {
  const char* args;
  std::vector<Setting> expected;
};

// Failures name the case by its text.
inline void PrintTo(const SettingsCase& c, std::ostream* os) { *os << '`' << c.args << '`'; }

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ParsesKeywordsInOrder) {
  testkit::TextSource source;
  Result<Settings> settings = parse_settings(lex(source, GetParam().args));
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  // Asks about all three settings, not just the expected ones, so a setting switched on by mistake
  // fails too: for `allow_not_macro`, the other two must answer false.
  for (Setting s : {kUnwind, kAllow, kHack}) {
    const auto& want = GetParam().expected;
    EXPECT_EQ(settings->is_set(s), std::find(want.begin(), want.end(), s) != want.end());
  }
}

// An empty list, one trailing comma and a repeated keyword are all accepted.
INSTANTIATE_TEST_SUITE_P(
    Lists, SettingsTest,
    ::testing::Values(SettingsCase{"", {}}, SettingsCase{"allow_not_macro", {kAllow}},
                      SettingsCase{"allow_not_macro,", {kAllow}},
                      SettingsCase{"assert_unwind_safe, allow_not_macro, proc_macro_hack",
                                   {kUnwind, kAllow, kHack}},
                      SettingsCase{"proc_macro_hack, allow_not_macro, proc_macro_hack",
                                   {kHack, kAllow, kHack}}));

// `span` is the "line:column" text that TextSource::describe gives for the start of the faulty
// token, counted from 1.
struct SettingsErrorCase {
  const char* args;
  const char* message;
  const char* span;
};

// Failures name the case by its text.
inline void PrintTo(const SettingsErrorCase& c, std::ostream* os) { *os << '`' << c.args << '`'; }

class SettingsErrorTest : public ::testing::TestWithParam<SettingsErrorCase> {};

TEST_P(SettingsErrorTest, ReportsTheFirstFaultAtItsToken) {
  testkit::TextSource source;
  Result<Settings> settings = parse_settings(lex(source, GetParam().args));
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message(), GetParam().message);
  EXPECT_EQ(source.describe(settings.error().span()), GetParam().span);
}

// Relies on joining adjacent literals, so `name` must be a string literal and not a variable.
#define UNKNOWN(name)      \
  "unknown setting `" name \
  "`, expected one of `assert_unwind_safe`, `allow_not_macro`, `proc_macro_hack`"

// `allow_not_macro` is 15 characters long, so a token right behind it is at column 16, one after a
// space or comma at 17, and one after a comma and a space at 18.
INSTANTIATE_TEST_SUITE_P(
    Lists, SettingsErrorTest,
    ::testing::Values(
        SettingsErrorCase{", allow_not_macro", "expected identifier", "1:1"},
        SettingsErrorCase{"allow_not_macro,,", "expected identifier", "1:17"},
        SettingsErrorCase{"allow_not_macro assert_unwind_safe", "expected `,`", "1:17"},
        SettingsErrorCase{"allow_not_macro = true", "expected `,`", "1:17"},
        SettingsErrorCase{"allow_not_macro; assert_unwind_safe", "expected `,`", "1:16"},
        SettingsErrorCase{"allow_not_macro \"x\"", "expected `,`", "1:17"},
        SettingsErrorCase{"allow_not_macro (x)", "expected `,`", "1:17"},
        // Groups are never opened, whatever their delimiter.
        SettingsErrorCase{"(allow_not_macro)", "expected identifier", "1:1"},
        SettingsErrorCase{"[allow_not_macro]", "expected identifier", "1:1"},
        SettingsErrorCase{"{allow_not_macro}", "expected identifier", "1:1"},
        SettingsErrorCase{"\"allow_not_macro\"", "expected identifier", "1:1"},
        SettingsErrorCase{"1", "expected identifier", "1:1"},
        // A comma joint with the next character separates all the same; that
        // character then stands where a keyword belongs.
        SettingsErrorCase{"allow_not_macro,;", "expected identifier", "1:17"},
        SettingsErrorCase{"foo", UNKNOWN("foo"), "1:1"},
        SettingsErrorCase{"Allow_Not_Macro", UNKNOWN("Allow_Not_Macro"), "1:1"},
        SettingsErrorCase{"r#allow_not_macro", UNKNOWN("r#allow_not_macro"), "1:1"},
        SettingsErrorCase{"foo, bar", UNKNOWN("foo"), "1:1"},
        SettingsErrorCase{"allow_not_macro, foo", UNKNOWN("foo"), "1:18"},
        SettingsErrorCase{"allow_not_macro,\n  proc_macro_hacks", UNKNOWN("proc_macro_hacks"),
                          "2:3"}));

// A keyword that reaches the attribute inside an invisible group (a macro
// fragment `$e`) is a group like any other: it is not opened.
TEST(SettingsTest, NoneDelimitedGroupIsNotAnIdentifier) {
  testkit::TextSource source;
  model::TokenStream keyword = lex(source, "allow_not_macro");
  // Read before `keyword` is moved into the group. The group gets the same span, so the error must
  // point at it.
  const model::Span span = keyword[0].span();
  model::TokenStream args(source.arena());
  args.push(model::Group(model::Delimiter::None, std::move(keyword), span));
  Result<Settings> settings = parse_settings(std::move(args));
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message(), "expected identifier");
  EXPECT_EQ(settings.error().span(), span);
}

// Each value is a member on its own: every set of values answers for
// exactly its members, however often each was set.
TEST(SettingsTest, IsSetAnswersForExactlyTheValuesSet) {
  const Setting all[] = {kUnwind, kAllow, kHack};
  // Bit i of `members` stands for all[i], so 0 to 7 covers every subset: 5 is binary 101 and sets
  // kUnwind and kHack but not kAllow.
  for (unsigned members = 0; members < 8; ++members) {
    SCOPED_TRACE(members);
    Settings settings;
    // The second round sets the same values again; a set that toggled would end up empty here.
    for (int repeat = 0; repeat < 2; ++repeat) {
      for (unsigned i = 0; i < 3; ++i) {
        if ((members >> i & 1) != 0) settings.set(all[i]);
      }
    }
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(settings.is_set(all[i]), (members >> i & 1) != 0);
  }
}

}  // namespace
}  // namespace vandrel::logic
