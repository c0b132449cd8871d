// The account forms' input rules: e-mail, password and name lengths in characters, the sign-in
// form's complaint and the order of the account page's checks.
#include "app/model/account_input.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/l10n/l10n.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Counts repetitions of the unit, not bytes: repeat("密", 256) is 256 characters but 768 bytes of
// UTF-8. The limits in these tests are counted in characters.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

class AccountInputTest : public ::testing::Test {
 protected:
  // The expected complaints are English, so the UI locale is fixed instead of following the
  // machine's desktop. The destructor undoes it, also for the test that switches to Chinese
  // halfway.
  AccountInputTest() { setUiLocale(*localeForPreference("en")); }
  ~AccountInputTest() override { resetLocalizationForTesting(); }
};

TEST_F(AccountInputTest, EmailAddresses) {
  // 64 + 1 + 31 + 4 = 100 characters.
  const std::string longest = repeat("a", 64) + "@" + repeat("b", 31) + ".org";
  // The limit is 100 characters: longest has exactly that and passes, one more "a" makes 101 and
  // fails. Surrounding blanks are ignored, the ideographic space U+3000 included. The domain needs
  // a dot, no empty label at either end or in the middle, and no underscore; letters outside ASCII
  // are refused on both sides of the "@".
  const struct {
    std::string email;
    bool valid;
  } cases[] = {
      {"ana@example.org", true},
      {" \t a.b+c_d-e@mail.sub-domain.example \u3000", true},
      {"ANA@EXAMPLE.ORG", true},
      {longest, true},
      {"a" + longest, false},
      {"ana@example", false},
      {"", false},
      {"@example.org", false},
      {"ana@", false},
      {"ana@@example.org", false},
      {"ana@ex@ample.org", false},
      {"ana@.example.org", false},
      {"ana@example..org", false},
      {"ana@example.org.", false},
      {"ana maria@example.org", false},
      {"ana@exa_mple.org", false},
      {"änä@example.org", false},
      {"ana@exämple.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validAccountEmail(c.email), c.valid) << "'" << c.email << "'";
  }
  // Trimming is the only change. Case is kept, so the address is stored as it was typed.
  EXPECT_EQ(accountEmail("  Ana@Example.org\n"), "Ana@Example.org");
}

TEST_F(AccountInputTest, PasswordsCountCharactersAsTyped) {
  // The range is 8 to 256, both included, counted in code points. Seven emoji take 28 bytes in
  // UTF-8 and 14 units in UTF-16, so counting either of those would wrongly let them pass. "
  // 123456 " is valid because its two spaces bring it to eight.
  const struct {
    std::string password;
    bool valid;
  } cases[] = {
      {repeat("x", 7), false},
      {repeat("x", 8), true},
      {repeat("x", 256), true},
      {repeat("x", 257), false},
      // Characters outside the Basic Multilingual Plane count once each.
      {repeat("\U0001F600", 8), true},
      {repeat("\U0001F600", 7), false},
      {repeat("密", 256), true},
      {repeat("密", 257), false},
      // Not trimmed: spaces are part of the password.
      {" 123456 ", true},
      {" 12345 ", false},
  };
  for (const auto& c : cases) {
    // The message gives the length rather than the password, which for the long rows would be 257
    // repeated characters.
    EXPECT_EQ(validAccountPassword(c.password), c.valid)
        << codePointCount(c.password) << " characters";
  }
}

TEST_F(AccountInputTest, NamesAreTrimmed) {
  EXPECT_FALSE(validAccountName(""));
  EXPECT_FALSE(validAccountName(" \u3000 "));
  EXPECT_TRUE(validAccountName(" A "));
  EXPECT_TRUE(validAccountName(repeat("名", 60)));
  EXPECT_FALSE(validAccountName(repeat("名", 61)));
  // 64 characters as typed, 60 once trimmed: the length is checked after trimming. For the same
  // reason a name of blanks alone counts as empty.
  EXPECT_TRUE(validAccountName("  " + repeat("n", 60) + "  "));
  EXPECT_EQ(accountName("  Ana B "), "Ana B");
}

TEST_F(AccountInputTest, TheSignInFormComplainsAboutTheEmailFirst) {
  // Both inputs are wrong here, and the address is the one reported.
  EXPECT_EQ(signInInputError("ana@example", "short"), "Enter a valid email address");
  EXPECT_EQ(signInInputError("ana@example.org", "short"), "Password must be 8–256 characters");
  EXPECT_EQ(signInInputError(" ana@example.org ", "password1"), std::nullopt);

  // The complaint is worded in the UI locale in force at the time of the call, so the switch takes
  // effect at once.
  setUiLocale(*localeForPreference("zh"));
  EXPECT_EQ(signInInputError("", ""), "请输入有效的 Email 邮箱地址");
}

TEST_F(AccountInputTest, OnlyAnExplicitFalseMarksAnAppleAccount) {
  EXPECT_TRUE(passwordAccount({{"hasPassword", true}}));
  EXPECT_TRUE(passwordAccount({{"account", "a@b.cd"}}));
  // A value that is not a boolean counts like a missing key, so 0 does not mean false here.
  EXPECT_TRUE(passwordAccount({{"hasPassword", 0}}));
  EXPECT_FALSE(passwordAccount({{"hasPassword", false}}));
}

// With several faults in one form the first check decides. The rows fix this order: an Apple
// account touching its address or password, the address, the name, the new password's length, its
// confirmation, and last the missing current password.
TEST_F(AccountInputTest, TheAccountPageChecksInOrderAndSendsOnlyWhatChanges) {
  const ordered_json ana = {{"account", "ana@example.org"}, {"nickname", "Ana"}};
  ordered_json apple = ana;
  apple["hasPassword"] = false;
  // The three password fields default to empty, which stands for fields left untouched.
  auto form = [](std::string email, std::string name, std::string current = "",
                 std::string fresh = "", std::string confirm = "") {
    return ProfileForm{std::move(email), std::move(name), std::move(current), std::move(fresh),
                       std::move(confirm)};
  };
  // An empty current or fresh password means that it is not part of the change. The address and
  // the name are filled in even when they stay the same.
  auto change = [](std::string account, std::optional<std::string> current,
                   std::optional<std::string> fresh, std::string nickname) {
    return ProfileChange{std::move(account), std::move(current), std::move(fresh),
                         std::move(nickname)};
  };
  const std::string bad = "Password must be 8–256 characters";
  const struct {
    const char* what;
    std::optional<ordered_json> profile;
    ProfileForm form;
    // No row sets both this and sent. When both are empty, the form is acceptable but there is
    // nothing to send: blanks around a value, another letter case in the address or a lone current
    // password are no change.
    std::optional<std::string> error;
    std::optional<ProfileChange> sent;
  } cases[] = {
      {"signed out", std::nullopt, form("ana@example.org", "Ana"), "Sign in first", {}},
      {"nothing changed", ana, form(" ana@example.org ", " Ana "), {}, {}},
      {"address in other case", ana, form("Ana@Example.ORG", "Ana"), {}, {}},
      {"current password typed, nothing changed",
       ana,
       form("ana@example.org", "Ana", "password1"),
       {},
       {}},
      {"name only",
       ana,
       form("ana@example.org", "  Ana B ", "password1"),
       {},
       change("ana@example.org", {}, {}, "Ana B")},
      {"address without current password",
       ana,
       form("ann@example.org", "Ana"),
       "Enter your current password",
       {}},
      {"address",
       ana,
       form(" Ann@example.org ", "Ana", "password1"),
       {},
       change("Ann@example.org", "password1", {}, "Ana")},
      {"new password",
       ana,
       form("ana@example.org", "Ana", "password1", "password2", "password2"),
       {},
       change("ana@example.org", "password1", "password2", "Ana")},
      {"new password without current one",
       ana,
       form("ana@example.org", "Ana", "", "password2", "password2"),
       "Enter your current password",
       {}},
      {"confirmation differs",
       ana,
       form("ana@example.org", "Ana", "", "password2", "password3"),
       "New passwords do not match",
       {}},
      {"new password too short, before the confirmation",
       ana,
       form("ana@example.org", "Ana", "", "short", "other"),
       bad,
       {}},
      {"new password too long",
       ana,
       form("ana@example.org", "Ana", "", repeat("p", 257), repeat("p", 257)),
       bad,
       {}},
      {"name empty, before the password",
       ana,
       form("ana@example.org", "  ", "", "short"),
       "Name must be 1–60 characters",
       {}},
      {"address invalid, before the name",
       ana,
       form("ana@example", ""),
       "Enter a valid email address",
       {}},
      {"Apple: name only",
       apple,
       form("ana@example.org", "Ana B"),
       {},
       change("ana@example.org", {}, {}, "Ana B")},
      {"Apple: address, before its validity",
       apple,
       form("nope", "Ana"),
       "Apple sign-in accounts cannot directly change email or password",
       {}},
      {"Apple: password",
       apple,
       form("ana@example.org", "Ana", "", "password2", "password2"),
       "Apple sign-in accounts cannot directly change email or password",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both parts of the result are compared, so a rejected form must also carry no change. In the
    // "name only" row the typed current password has to be left out, because a new name alone does
    // not need it.
    const ProfileEditCheck check = checkProfileEdit(c.profile, c.form);
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.change, c.sent);
  }
}

}  // namespace
}  // namespace tavirel
