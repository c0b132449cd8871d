/*
 * Reduces locale names to language, script and country, and from them chooses the language of a
 * text. One process-wide state holds the override, the installed UI locale and the cached desktop
 * list, with no locking. The route of tr goes through uiLocale and falls back to resolving the
 * whole desktop list; the route of appText goes through appLanguageCode, which looks at the
 * override or the first desktop entry. Both then return the Chinese text directly or pass the
 * English one to the catalogue as its key.
 */
#include "app/l10n/l10n.h"

#include <glib.h>

#include <algorithm>

#include "app/l10n/l10n_catalog.h"

namespace tavirel {
namespace {

// Locale names are ASCII; the C library's case functions would follow the process locale.
bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return asciiLower(c); });
  return out;
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}

// `general` is `specific` with details left out ("de" for "de_DE"), or the same locale.
bool covers(const Locale& specific, const Locale& general) {
  // The language must agree, while a script or country missing from `general` matches anything.
  // "zh_TW" covers "zh", but "zh" does not cover "zh_TW".
  return specific.languageCode == general.languageCode &&
         (!general.scriptCode || general.scriptCode == specific.scriptCode) &&
         (!general.countryCode || general.countryCode == specific.countryCode);
}

struct DesktopCache {
  std::string names;  // GLib's list joined, to notice a change of the environment
  std::vector<Locale> locales;
};

struct L10nState {
  std::optional<std::string> languageOverride;
  std::optional<Locale> uiLocale;
  std::optional<std::vector<Locale>> desktopReplacement;
  std::optional<DesktopCache> desktopCache;
};

L10nState& state() {
  static L10nState s;
  return s;
}

std::vector<Locale> localesFromNames(const char* const* names) {
  std::vector<Locale> out;
  for (; names && *names; ++names) {
    auto locale = Locale::parse(*names);
    if (!locale) continue;
    // Compares with earlier entries, so order matters: "de" after "de_DE" is dropped, while
    // "de_DE" after "de" is kept as a separate locale.
    const bool known = std::any_of(out.begin(), out.end(),
                                   [&](const Locale& earlier) { return covers(earlier, *locale); });
    if (!known) out.push_back(std::move(*locale));
  }
  return out;
}

std::optional<Locale> desktopPrimaryLocale() {
  auto locales = desktopLocales();
  if (locales.empty()) return std::nullopt;
  return locales.front();
}

}  // namespace

std::optional<Locale> Locale::parse(std::string_view name) {
  // Without "." or "@" the search gives npos and substr keeps the whole name. "sr@latin" becomes
  // "sr", so the modifier does not turn into a script.
  name = name.substr(0, name.find_first_of(".@"));
  std::vector<std::string_view> parts;
  while (true) {
    const auto cut = name.find_first_of("_-");
    parts.push_back(name.substr(0, cut));
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  const std::string_view language = parts.front();
  // "C" fails here on its length. "POSIX" has five letters and passes, which is why it is refused
  // by name below.
  if (language.size() < 2 || language.size() > 8 || !allOf(language, isAsciiAlpha)) {
    return std::nullopt;
  }
  Locale locale{asciiLower(language), std::nullopt, std::nullopt};
  if (locale.languageCode == "posix") return std::nullopt;
  for (auto part = parts.begin() + 1; part != parts.end(); ++part) {
    // A script counts only before a country and only once. In "zh-Hant-TW" the part "Hant" has
    // four letters and becomes the script, then "TW" the country; a later four-letter part is
    // ignored.
    if (part->size() == 4 && allOf(*part, isAsciiAlpha) && !locale.scriptCode &&
        !locale.countryCode) {
      std::string script = asciiLower(*part);
      script[0] = asciiUpper(script[0]);
      locale.scriptCode = std::move(script);
    } else if (((part->size() == 2 && allOf(*part, isAsciiAlpha)) ||
                (part->size() == 3 && allOf(*part, isAsciiDigit))) &&
               !locale.countryCode) {
      std::string country(*part);
      // Digits pass through unchanged, so an area code such as "419" is stored as it stands.
      std::transform(country.begin(), country.end(), country.begin(),
                     [](char c) { return asciiUpper(c); });
      locale.countryCode = std::move(country);
    }
    // Variants and extensions ("valencia", "u-ca-…") do not matter to the program.
  }
  return locale;
}

std::string Locale::tag() const {
  std::string out = languageCode;
  if (scriptCode) out += "-" + *scriptCode;
  if (countryCode) out += "-" + *countryCode;
  return out;
}

const std::vector<Locale>& supportedLocales() {
  static const std::vector<Locale> locales = [] {
    std::vector<Locale> out;
    for (const char* code : {"zh", "en", "de", "fr", "es", "pt", "nl", "sv", "nb", "da"}) {
      out.push_back(Locale{code, std::nullopt, std::nullopt});
    }
    return out;
  }();
  return locales;
}

std::string normalizedLanguageCode(std::string_view code) {
  std::string lower = asciiLower(code);
  // The supported list has Norwegian as "nb", so a desktop set to "no" would otherwise match
  // nothing and end up in English.
  return lower == "no" ? "nb" : lower;
}

std::optional<Locale> localeForPreference(std::string_view preference) {
  for (const Locale& locale : supportedLocales()) {
    if (locale.languageCode == preference) return locale;
  }
  return std::nullopt;
}

Locale resolveRadioLocale(const std::optional<std::vector<Locale>>& wanted,
                          const std::vector<Locale>& supported) {
  if (wanted) {
    // The order of `wanted` decides, not that of `supported`: for "it_IT", "pt_BR", "de_DE" the
    // first has no match and the second gives plain "pt".
    for (const Locale& locale : *wanted) {
      const std::string code = normalizedLanguageCode(locale.languageCode);
      for (const Locale& candidate : supported) {
        if (candidate.languageCode == code) return candidate;
      }
    }
  }
  return Locale{"en", std::nullopt, std::nullopt};
}

std::vector<Locale> desktopLocales() {
  L10nState& s = state();
  if (s.desktopReplacement) return *s.desktopReplacement;
  // GLib re-reads the environment on each call; rebuild only when what it reports changed.
  const char* const* names = g_get_language_names();
  std::string joined;
  // The separator after each name keeps different lists from joining into the same string.
  for (auto name = names; *name; ++name) joined.append(*name).push_back(':');
  if (!s.desktopCache || s.desktopCache->names != joined) {
    s.desktopCache = DesktopCache{std::move(joined), localesFromNames(names)};
  }
  return s.desktopCache->locales;
}

Locale uiLocaleForPreference(std::string_view preference) {
  auto explicitLocale = localeForPreference(preference);
  // An explicit locale comes from the supported list, so resolving it gives back the same one.
  if (explicitLocale) return resolveRadioLocale(std::vector{*explicitLocale}, supportedLocales());
  return resolveRadioLocale(desktopLocales(), supportedLocales());
}

void setUiLocale(Locale locale) {
  state().uiLocale = std::move(locale);
}

Locale uiLocale() {
  const auto& installed = state().uiLocale;
  // "system" is not a supported code, so this resolves the desktop's list. The result is not
  // stored, so a later change of the environment shows until a locale is installed.
  return installed ? *installed : uiLocaleForPreference("system");
}

void setLanguageOverride(std::string_view preference) {
  auto& languageOverride = state().languageOverride;
  if (preference == "system") {
    languageOverride.reset();
  } else {
    languageOverride = std::string(preference);
  }
}

std::string appLanguageCode() {
  const auto& languageOverride = state().languageOverride;
  std::string code;
  if (languageOverride) {
    code = normalizedLanguageCode(*languageOverride);
  } else if (auto primary = desktopPrimaryLocale()) {
    // Takes the first entry alone. For a desktop list of "it_IT", "de_DE" this route ends in "en",
    // while uiLocale's fallback moves on to "de".
    code = normalizedLanguageCode(primary->languageCode);
  }
  // An empty code, left when the desktop names no locale, fails this test too and gives "en". So
  // does an unsupported override, which does not fall back to the desktop.
  return localeForPreference(code) ? code : "en";
}

bool appUsesChinese() {
  return appLanguageCode() == "zh";
}

std::string tr(std::string_view chinese, std::string_view english) {
  // setUiLocale takes a locale as given, so its code may not be in lower case.
  const std::string code = asciiLower(uiLocale().languageCode);
  if (code == "zh") return std::string(chinese);
  return localizedText(code, english);
}

std::string appText(std::string_view chinese, std::string_view english) {
  const std::string code = appLanguageCode();
  if (code == "zh") return std::string(chinese);
  return localizedText(code, english);
}

void setDesktopLocalesForTesting(std::optional<std::vector<Locale>> locales) {
  state().desktopReplacement = std::move(locales);
}

void resetLocalizationForTesting() {
  // The desktop cache can stay, because desktopLocales compares it with GLib's current names
  // before using it.
  L10nState& s = state();
  s.languageOverride.reset();
  s.uiLocale.reset();
  s.desktopReplacement.reset();
}

}  // namespace tavirel
