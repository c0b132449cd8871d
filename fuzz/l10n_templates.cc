// Translation of texts the program builds from outside values (server messages, error texts,
// numbers) with the compiled-in catalogue, and the reading of desktop locale names.
// A template's captures put back into its key must give the text again; for short texts the
// matcher must agree with the key's pattern written as the regular expression it stands for;
// a UTF-8 text stays UTF-8 in every language; a parsed locale name reads back from its tag.
#include <glib.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/l10n/l10n_catalog.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

// The regular expression's matcher recurses per character and backtracks per placeholder.
constexpr std::size_t kRegexTextLimit = 96;

const std::regex kPlaceholder("\\{[0-9]+\\}");

std::string escapeForRegex(std::string_view literal) {
  static const std::string_view kSpecial = "\\^$.|?*+()[]{}/";
  std::string out;
  for (char c : literal) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// "^", the key's literal parts escaped, a lazy capture of anything for each placeholder, "$".
std::regex patternByRule(const std::string& key) {
  std::string pattern = "^";
  std::size_t from = 0;
  for (auto it = std::sregex_iterator(key.begin(), key.end(), kPlaceholder);
       it != std::sregex_iterator(); ++it) {
    pattern += escapeForRegex(std::string_view(key).substr(from, it->position() - from));
    pattern += "([\\s\\S]*?)";
    from = it->position() + it->length();
  }
  pattern += escapeForRegex(std::string_view(key).substr(from)) + "$";
  return std::regex(pattern);
}

std::string fillKey(const std::string& key, const std::vector<std::string_view>& captures) {
  std::string out;
  std::size_t from = 0;
  std::size_t next = 0;
  for (auto it = std::sregex_iterator(key.begin(), key.end(), kPlaceholder);
       it != std::sregex_iterator(); ++it) {
    out.append(key, from, it->position() - from);
    FUZZ_EXPECT(next < captures.size());
    out.append(captures[next++]);
    from = it->position() + it->length();
  }
  FUZZ_EXPECT(next == captures.size());
  return out + key.substr(from);
}

void checkTemplates(const std::string& text) {
  const Localizer& localizer = builtInLocalizer();
  static const std::vector<std::regex> rules = [&] {
    std::vector<std::regex> made;
    for (const auto& entry : localizer.templates()) made.push_back(patternByRule(entry.key));
    return made;
  }();
  for (std::size_t i = 0; i < localizer.templates().size(); ++i) {
    const TemplateTranslation& entry = localizer.templates()[i];
    const auto captures = entry.pattern.match(text);
    if (captures) FUZZ_EXPECT(fillKey(entry.key, *captures) == text);
    if (text.size() > kRegexTextLimit) continue;
    std::smatch found;
    const bool matched = std::regex_match(text, found, rules[i]);
    FUZZ_EXPECT(matched == captures.has_value());
    for (std::size_t n = 0; matched && n < captures->size(); ++n) {
      FUZZ_EXPECT(found[n + 1].str() == (*captures)[n]);
    }
  }
}

void checkTranslations(const std::string& text) {
  const bool utf8 = g_utf8_validate_len(text.data(), text.size(), nullptr);
  const Translations* exact = builtInLocalizer().table().find(text);
  for (std::size_t i = 0; i < kCatalogLanguages.size(); ++i) {
    const std::string translated = localizedText(kCatalogLanguages[i], text);
    if (utf8) FUZZ_EXPECT(g_utf8_validate_len(translated.data(), translated.size(), nullptr));
    if (exact) FUZZ_EXPECT(translated == (*exact)[i]);
  }
  FUZZ_EXPECT(localizedText("en", text) == text && localizedText("zh", text) == text);
}

void checkLocale(const std::string& text) {
  const auto locale = Locale::parse(text);
  if (!locale) return;
  FUZZ_EXPECT(Locale::parse(locale->tag()) == locale);
  // Any of its names resolves to a supported locale; the language decides which.
  const Locale ui = resolveRadioLocale(std::vector<Locale>{*locale}, supportedLocales());
  FUZZ_EXPECT(ui.languageCode == normalizedLanguageCode(locale->languageCode) ||
              ui.languageCode == "en");
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkTemplates(text);
  checkTranslations(text);
  checkLocale(text);
  return 0;
}
