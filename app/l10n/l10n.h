// Which of a text pair (Chinese, English) the listener sees, and which language the program
// speaks: the language preference, the desktop's locale list and the locale of the screens.
//
// Two routes choose a text and may disagree: `tr` follows the UI locale that the root view
// installed (resolved over the whole desktop list), `appText` follows the language override or
// else the desktop's primary locale only. Nothing here fails. The process-wide values belong to
// the main loop's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

// A locale as far as the program cares: a language code and, when known, script and country.
struct Locale {
  std::string languageCode;                // lower case, e.g. "pt"
  std::optional<std::string> scriptCode;   // title case, e.g. "Hant"
  std::optional<std::string> countryCode;  // upper case or digits, e.g. "BR", "419"

  // Reads a POSIX or desktop locale name ("zh_CN.UTF-8", "pt_BR", "sr@latin", "zh-Hant-TW").
  // The codeset and modifier are dropped. None for "C", "POSIX" and names that are no locale.
  static std::optional<Locale> parse(std::string_view name);

  // The BCP 47 form: "en", "pt-BR", "zh-Hant-TW".
  std::string tag() const;

  bool operator==(const Locale&) const = default;
};

// The UI locales in the order the program offers them: zh, en, de, fr, es, pt, nl, sv, nb, da.
const std::vector<Locale>& supportedLocales();

// Lower-cases a language code; "no" becomes "nb".
std::string normalizedLanguageCode(std::string_view code);

// The UI locale that a language preference asks for explicitly: one of the ten supported codes
// (exact comparison); none for "system" and anything else, which means "follow the desktop".
std::optional<Locale> localeForPreference(std::string_view preference);

// Picks the UI locale: the first wanted locale (in the given order) whose normalised language
// matches a supported locale's language gives that supported locale; country and script do not
// count. No list or no match gives "en".
Locale resolveRadioLocale(const std::optional<std::vector<Locale>>& wanted,
                          const std::vector<Locale>& supported);

// The desktop's locale list, most wanted first, as GLib reports it from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG: distinct locales without codeset or modifier, C/POSIX left out, and
// the shorter variants GLib adds ("de" after "de_DE") folded into the entry they came from.
std::vector<Locale> desktopLocales();

// The UI locale for a language preference: the explicit locale when there is one, otherwise
// the desktop's list, resolved against the supported locales. The root view installs the
// result with setUiLocale each time it builds.
Locale uiLocaleForPreference(std::string_view preference);

// The UI locale in force for `tr`. Until the root view sets one it follows the desktop's list.
void setUiLocale(Locale locale);
Locale uiLocale();

// The controller hands over the language preference after loading the device settings and on
// every change: "system" clears the override, any other value is kept as it is.
void setLanguageOverride(std::string_view preference);

// The program's language away from the screens: the override, or else the desktop's primary
// locale, normalised; "en" unless that is one of the ten supported codes.
std::string appLanguageCode();
bool appUsesChinese();

// The text of a pair for the screens, in the UI locale's language.
std::string tr(std::string_view chinese, std::string_view english);

// The text of a pair for messages made away from the screens, in appLanguageCode's language.
std::string appText(std::string_view chinese, std::string_view english);

// Test hooks. A replacement list stands in for what GLib reports until it is set back to none.
void setDesktopLocalesForTesting(std::optional<std::vector<Locale>> locales);
// Clears the override, the UI locale and any replacement desktop list.
void resetLocalizationForTesting();

}  // namespace tavirel
