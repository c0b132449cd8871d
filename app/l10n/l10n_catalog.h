// The translation catalogue: English texts of the program in the eight further languages.
//
// Two catalogue texts are compiled into the program: the main one (key|de|fr|es|pt) and the
// Nordic one (key|nl|sv|nb|da). They are parsed and their templates compiled once, on the first
// lookup, and never change afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavirel {

// The catalogue languages, in the order their translations are kept.
inline constexpr std::array<std::string_view, 8> kCatalogLanguages = {"de", "fr", "es", "pt",
                                                                      "nl", "sv", "nb", "da"};

using Translations = std::array<std::string, 8>;

// English key → eight translations, in the row order of the main catalogue.
class TranslationTable {
 public:
  void append(std::string key, Translations texts);

  const std::vector<std::string>& keys() const { return keys_; }
  const Translations* find(std::string_view key) const;
  std::size_t size() const { return keys_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::vector<std::string> keys_;
  std::unordered_map<std::string, Translations, Hash, std::equal_to<>> byKey_;
};

// Merges the two catalogue texts. Throws FormatError with "Invalid localization row: ",
// "Duplicate localization key: ", their Nordic forms, or "Nordic localization keys do not match".
TranslationTable parseCatalog(std::string_view mainText, std::string_view nordicText);

// The compiled form of a key with placeholders: its literal parts, matched case-sensitively and
// anchored at both ends, with a lazy capture of any characters (line breaks too) for each
// placeholder. Matching is a search for literals, not a regular expression, so its stack use
// does not grow with the length of the text (a long server message must not crash the lookup).
class TemplatePattern {
 public:
  explicit TemplatePattern(std::vector<std::string> literals) : literals_(std::move(literals)) {}

  // The captured texts, one per placeholder from the left of the key, or none.
  std::optional<std::vector<std::string_view>> match(std::string_view text) const;

  std::size_t captureCount() const { return literals_.size() - 1; }

 private:
  bool matchFrom(std::string_view text, std::size_t position, std::size_t literal,
                 std::vector<std::string_view>& captures) const;

  std::vector<std::string> literals_;  // one more than there are placeholders
};

// One key with placeholders and its eight translations.
struct TemplateTranslation {
  std::string key;
  TemplatePattern pattern;
  Translations texts;

  static TemplatePattern patternFor(std::string_view key);
};

// Exact look-up first, then the templates in table order.
class Localizer {
 public:
  explicit Localizer(TranslationTable table);

  // The translation of `english` for `languageCode` (any letter case), or `english` unchanged.
  std::string translate(std::string_view languageCode, std::string_view english) const;

  const TranslationTable& table() const { return table_; }
  const std::vector<TemplateTranslation>& templates() const { return templates_; }

 private:
  TranslationTable table_;
  std::vector<TemplateTranslation> templates_;
};

// The localizer over the compiled-in catalogue, built on first use. Throws FormatError when the
// compiled-in data is broken.
const Localizer& builtInLocalizer();

// The translation of `english` into `languageCode` (any letter case) when that is one of
// de, fr, es, pt, nl, sv, nb, da and the catalogue holds the text; otherwise `english` unchanged.
// Fails only when the compiled-in catalogue is broken.
std::string localizedText(std::string_view languageCode, std::string_view english);

}  // namespace tavirel
