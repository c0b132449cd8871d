/*
 * Checks how a language preference and the desktop's locale list become text along two routes.
 * Screens go through tr, which follows the installed UI locale or, without one, the whole desktop
 * list; messages go through appText, which follows the language override or, without one, the
 * first desktop entry. Both routes read process-wide state, so the fixture resets it around its
 * tests, and a test sets the desktop list and the preference before it reads anything. The
 * environment test swaps the process's locale variables and restores them when it ends.
 */
#include "app/l10n/l10n.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/l10n_catalog.h"

namespace tavirel {
namespace {

// Meant for names known to parse: value() throws std::bad_optional_access when parse returns
// nothing, so locale("C") would end the test with an exception instead of a failed expectation.
Locale locale(std::string_view name) {
  return Locale::parse(name).value();
}

std::vector<Locale> locales(std::initializer_list<std::string_view> names) {
  std::vector<Locale> out;
  for (auto name : names) out.push_back(locale(name));
  return out;
}

// Turns locales into strings so that expected lists can be plain literals and a mismatch prints
// readable tags.
std::vector<std::string> tags(const std::vector<Locale>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.tag());
  return out;
}

class L10nTest : public ::testing::Test {
 protected:
  // Reset on both sides: before the test, because another one in the same binary may have left a
  // locale or override behind, and after it, so that nothing leaks onward.
  void SetUp() override { resetLocalizationForTesting(); }
  void TearDown() override { resetLocalizationForTesting(); }

  // What the controller and the root view do when the preference is loaded or changed.
  static void applyPreference(std::string_view preference) {
    // Both routes are set from the same string. Leaving out either call would keep tr or appText
    // on the previous preference.
    setLanguageOverride(preference);
    setUiLocale(uiLocaleForPreference(preference));
  }
};

TEST(LocaleTest, ParsesDesktopAndBcp47Names) {
  struct Case {
    std::string_view name;
    std::optional<std::string> tag;
  };
  // The codeset after "." and the modifier after "@" are dropped, so "sr@latin" gives plain "sr"
  // and no script. Separators become "-", and case is settled by part: language lower, script
  // capitalised, region upper. "C" and "POSIX", with or without a codeset, name no language and
  // give no locale.
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh-CN"},     {"pt_BR", "pt-BR"},
      {"sr@latin", "sr"},           {"de_DE.ISO-8859-15@euro", "de-DE"},
      {"zh-Hant-TW", "zh-Hant-TW"}, {"zh_hant_tw", "zh-Hant-TW"},
      {"EN_us", "en-US"},           {"es_419", "es-419"},
      {"ca_ES@valencia", "ca-ES"},  {"nb", "nb"},
      {"C", std::nullopt},          {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},      {"", std::nullopt},
      {"x", std::nullopt},          {"12_AB", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = Locale::parse(c.name);
    EXPECT_EQ(parsed ? std::optional(parsed->tag()) : std::nullopt, c.tag) << c.name;
  }
}

TEST(LanguageCodeTest, NormalisesCaseAndNorwegian) {
  // "no" is folded into "nb" whatever its case, while "nn" stays a language of its own. An empty
  // code comes back empty.
  const std::array<std::pair<std::string_view, std::string_view>, 6> cases = {
      {{"no", "nb"}, {"NO", "nb"}, {"nb", "nb"}, {"De", "de"}, {"nn", "nn"}, {"", ""}}};
  for (auto [code, expected] : cases) EXPECT_EQ(normalizedLanguageCode(code), expected) << code;
}

TEST(LanguageCodeTest, OnlyTheTenCodesAreExplicitLocales) {
  EXPECT_EQ(tags(supportedLocales()),
            (std::vector<std::string>{"zh", "en", "de", "fr", "es", "pt", "nl", "sv", "nb", "da"}));
  for (const auto& supported : supportedLocales()) {
    EXPECT_EQ(localeForPreference(supported.languageCode), supported);
  }
  // The match is exact: "DE" and "no", which normalizedLanguageCode would turn into supported
  // codes, are refused here, and so is a supported language with a country.
  for (std::string_view other : {"system", "DE", "no", "nn", "en_US", ""}) {
    EXPECT_FALSE(localeForPreference(other)) << other;
  }
}

TEST(ResolveRadioLocaleTest, FirstWantedLanguageThatIsSupportedWins) {
  struct Case {
    std::optional<std::vector<Locale>> wanted;
    std::string expected;
  };
  // A missing list and an empty one both give "en". With "ja, de" the first entry has no match, so
  // the second decides. "no" reaches "nb" through normalisation, but "nn" does not and falls
  // through to "en". Script and country play no part: "zh-Hant-HK" lands on "zh".
  const Case cases[] = {
      {std::nullopt, "en"},
      {std::vector<Locale>{}, "en"},
      {locales({"ja", "de"}), "de"},
      {locales({"nn_NO"}), "en"},
      {locales({"no_NO"}), "nb"},
      {locales({"nb_NO"}), "nb"},
      {locales({"zh_TW"}), "zh"},
      {locales({"zh-Hant-HK", "en"}), "zh"},
      {locales({"pt_BR", "en_GB"}), "pt"},
      {locales({"ja", "ko", "ru"}), "en"},
      {locales({"en_US", "de"}), "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveRadioLocale(c.wanted, supportedLocales()).tag(), c.expected)
        << (c.wanted ? ::testing::PrintToString(tags(*c.wanted)) : "no list");
  }
}

TEST(ResolveRadioLocaleTest, WalksSupportedLocalesInTheirOrderIgnoringCountry) {
  const auto supported = locales({"fr_CA", "de_AT", "de"});
  // The wanted "de-CH" is compared by language alone. "de-AT" stands before "de" in the supported
  // list and wins, though neither has the wanted country.
  EXPECT_EQ(resolveRadioLocale(locales({"de_CH"}), supported).tag(), "de-AT");
  EXPECT_EQ(resolveRadioLocale(locales({"fr"}), supported).tag(), "fr-CA");
  // With nothing supported the answer is still "en", so callers get a locale even when it is not
  // in their list.
  EXPECT_EQ(resolveRadioLocale(locales({"de"}), {}).tag(), "en");
}

// One row: the language preference and the desktop's list, and where each route must land.
struct Scenario {
  std::string_view preference;
  // In order of preference, most wanted first. Empty means that the desktop names no language.
  std::vector<std::string_view> desktop;
  std::string uiLanguage;   // tr
  std::string appLanguage;  // appText
};

// Readable test names and failure output: the preference and the desktop list.
std::string scenarioName(const Scenario& s) {
  std::string name(s.preference);
  for (auto l : s.desktop) name += "_" + std::string(l);
  if (s.desktop.empty()) name += "_nothing";
  // GoogleTest accepts only ASCII letters, digits and underscores in parameterised test names, and
  // they must be unique in the suite. Two rows that differ in punctuation alone would therefore
  // collide. g_ascii_isalnum ignores the process locale, which suits a test that deals with
  // locales.
  for (char& c : name) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return name;
}
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as Scenario. Without it a failing row would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* out) {
  *out << scenarioName(s);
}

class L10nScenarioTest : public L10nTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(L10nScenarioTest, ScreensAndMessagesUseTheirOwnRoute) {
  const Scenario& s = GetParam();
  std::vector<Locale> desktop;
  for (auto name : s.desktop) desktop.push_back(locale(name));
  // The list goes in before the preference, so whatever resolves against the desktop sees this
  // row's names and not those of the machine running the test.
  setDesktopLocalesForTesting(desktop);
  applyPreference(s.preference);

  EXPECT_EQ(uiLocale().tag(), s.uiLanguage);
  EXPECT_EQ(appLanguageCode(), s.appLanguage);
  EXPECT_EQ(appUsesChinese(), s.appLanguage == "zh");
  // "Stations" is a catalogue text, so the translation route is exercised for each language.
  auto expected = [](const std::string& code) {
    // Chinese is the text passed in the call itself and needs no lookup. Other languages are
    // looked up with the English text as the key.
    return code == "zh" ? std::string("电台") : localizedText(code, "Stations");
  };
  EXPECT_EQ(tr("电台", "Stations"), expected(s.uiLanguage));
  EXPECT_EQ(appText("电台", "Stations"), expected(s.appLanguage));
}

// The row with "ja, de" is where the routes part: screens walk the list and reach "de", messages
// look at "ja" alone and fall back to "en". An unknown override such as "klingon" also gives
// messages "en", while screens go on following the desktop to "da".
INSTANTIATE_TEST_SUITE_P(
    Preferences, L10nScenarioTest,
    ::testing::Values(
        // "zh" is Chinese everywhere, whatever the desktop says.
        Scenario{"zh", {"en_US"}, "zh", "zh"}, Scenario{"zh", {"de_DE", "fr"}, "zh", "zh"},
        Scenario{"zh", {}, "zh", "zh"}, Scenario{"en", {"zh_CN"}, "en", "en"},
        Scenario{"fr", {"zh_CN"}, "fr", "fr"},
        // Following the desktop.
        Scenario{"system", {"nb_NO"}, "nb", "nb"}, Scenario{"system", {"no_NO"}, "nb", "nb"},
        Scenario{"system", {"ja", "de"}, "de", "en"}, Scenario{"system", {"nn_NO"}, "en", "en"},
        Scenario{"system", {"zh_TW"}, "zh", "zh"}, Scenario{"system", {"pt_BR"}, "pt", "pt"},
        Scenario{"system", {"de_CH", "zh_CN"}, "de", "de"}, Scenario{"system", {}, "en", "en"},
        // An override outside the ten: normalised for messages, no explicit UI locale.
        Scenario{"NO", {"sv_SE"}, "sv", "nb"}, Scenario{"klingon", {"da_DK"}, "da", "en"}),
    [](const auto& info) { return scenarioName(info.param); });

TEST_F(L10nTest, TextMissingFromTheCatalogueStaysEnglish) {
  setDesktopLocalesForTesting(locales({"zh_CN"}));
  applyPreference("fr");
  // The desktop is Chinese and the preference French, so English here shows that a missing entry
  // falls back to the key, not to the Chinese argument or the desktop's language.
  const std::string english = "A text no catalogue holds: 42\nsecond line";
  EXPECT_EQ(tr("目录里没有", english), english);
  EXPECT_EQ(appText("目录里没有", english), english);
}

TEST_F(L10nTest, SystemPreferenceClearsTheOverride) {
  setDesktopLocalesForTesting(locales({"sv_SE", "de"}));
  applyPreference("de");
  EXPECT_EQ(appLanguageCode(), "de");
  EXPECT_EQ(uiLocale().tag(), "de");
  applyPreference("system");
  EXPECT_EQ(appLanguageCode(), "sv");
  EXPECT_EQ(uiLocale().tag(), "sv");
}

TEST_F(L10nTest, RoutesAreIndependent) {
  // Before the root view installs a locale, screens follow the whole desktop list.
  setDesktopLocalesForTesting(locales({"ja", "da"}));
  EXPECT_EQ(uiLocale().tag(), "da");
  EXPECT_EQ(appLanguageCode(), "en");
  // An installed UI locale decides tr alone; the override decides appText alone.
  setLanguageOverride("en");
  // Built directly, not through parse, so the upper-case "ZH" is not normalised beforehand. tr has
  // to recognise it as Chinese all the same.
  setUiLocale(Locale{"ZH", std::nullopt, std::nullopt});
  EXPECT_EQ(tr("收藏", "Favorites"), "收藏");
  EXPECT_EQ(appText("收藏", "Favorites"), localizedText("en", "Favorites"));
  setLanguageOverride("zh");
  setUiLocale(locale("en"));
  EXPECT_EQ(tr("收藏", "Favorites"), "Favorites");
  EXPECT_EQ(appText("收藏", "Favorites"), "收藏");
}

// Sets the locale environment for one test and puts the previous values back.
class LocaleEnvironment {
 public:
  // The variables GLib consults for the user's languages. saved_ is indexed in step with this
  // array, so its size has to change together with it.
  static constexpr std::array<const char*, 4> kNames = {"LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                        "LANG"};
  LocaleEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const char* value = g_getenv(kNames[i]);
      // The value is copied before the variable is unset, because the pointer from g_getenv may
      // not stay valid after that. An empty optional records "was not set", which differs from an
      // empty string.
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
      g_unsetenv(kNames[i]);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        g_setenv(kNames[i], saved_[i]->c_str(), TRUE);
      } else {
        // A variable that did not exist before is removed again, so a value given by the test does
        // not outlive it.
        g_unsetenv(kNames[i]);
      }
    }
  }
  // For names in kNames; the destructor would not restore any other variable.
  void set(const char* name, const char* value) { g_setenv(name, value, TRUE); }

 private:
  std::array<std::optional<std::string>, 4> saved_;
};

TEST_F(L10nTest, DesktopListComesFromTheEnvironment) {
  LocaleEnvironment env;
  EXPECT_TRUE(desktopLocales().empty());
  EXPECT_EQ(appLanguageCode(), "en");
  EXPECT_EQ(uiLocale().tag(), "en");

  env.set("LANG", "no_NO.UTF-8");
  // The list keeps the desktop's own "no-NO". Folding into "nb" happens later, when a supported
  // language is chosen.
  EXPECT_EQ(tags(desktopLocales()), std::vector<std::string>{"no-NO"});
  EXPECT_EQ(appLanguageCode(), "nb");
  EXPECT_EQ(uiLocale().tag(), "nb");

  // LC_ALL wins over LANG, LANGUAGE over both; GLib's shorter variants and C are folded away.
  env.set("LC_ALL", "pt_BR.UTF-8");
  EXPECT_EQ(tags(desktopLocales()), std::vector<std::string>{"pt-BR"});
  env.set("LANGUAGE", "ja_JP:de_DE@euro:de:pt_PT:sr@latin");
  // "de" is dropped as the shorter form of "de-DE", and the modifiers vanish. Messages then stop
  // at "ja" and use "en", while screens pass it and reach "de".
  EXPECT_EQ(tags(desktopLocales()), (std::vector<std::string>{"ja-JP", "de-DE", "pt-PT", "sr"}));
  EXPECT_EQ(appLanguageCode(), "en");
  EXPECT_EQ(uiLocale().tag(), "de");

  // A replacement list stands in for the environment until it is taken back.
  setDesktopLocalesForTesting(locales({"da"}));
  EXPECT_EQ(appLanguageCode(), "da");
  setDesktopLocalesForTesting(std::nullopt);
  EXPECT_EQ(tags(desktopLocales()).front(), "ja-JP");
}

}  // namespace
}  // namespace tavirel
