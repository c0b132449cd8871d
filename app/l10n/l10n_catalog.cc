/*
 * Translates English texts by means of a catalogue built from two bundled files with the same
 * keys. parseCatalog joins their rows into one table, and the Localizer derives a pattern from
 * each key containing "{0}". A lookup tries the exact text first, then the patterns in order, and
 * puts the captured parts into the translation. Malformed or mismatched files throw FormatError,
 * whereas a text or language the catalogue does not have gives back the English.
 */
#include "app/l10n/l10n_catalog.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/platform/base/errors.h"
#include "app/platform/system/resources.h"

namespace tavirel {

namespace {

// The key and its four texts.
constexpr std::size_t kColumns = 5;

struct Row {
  std::string key;
  std::array<std::string, 4> texts;
};

// The two characters backslash and "n" stand for a line break; nothing else is escaped.
std::string restoreLineBreaks(std::string_view column) {
  std::string out;
  out.reserve(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column[i] == '\\' && i + 1 < column.size() && column[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(column[i]);
    }
  }
  return out;
}

struct Messages {
  const char* invalidRow;
  const char* duplicateKey;
};

std::vector<Row> parseRows(std::string_view text, const Messages& messages) {
  std::vector<Row> rows;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  // Runs up to and including text.size(): with a final line break the last round sees an empty
  // line and skips it. Without one, min turns npos into the end of the text, so the last line is
  // still read.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;

    std::vector<std::string_view> columns;
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = line.find('|', from);
      columns.push_back(line.substr(from, bar == std::string_view::npos ? bar : bar - from));
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    // A bar separates columns and cannot be escaped, so a text containing one makes the row
    // invalid. An empty column still counts.
    if (columns.size() != kColumns) {
      throw FormatError(std::string(messages.invalidRow) + std::string(line));
    }
    Row row;
    row.key = restoreLineBreaks(columns[0]);
    for (std::size_t i = 0; i < row.texts.size(); ++i) {
      row.texts[i] = restoreLineBreaks(columns[i + 1]);
    }
    // Compared after line breaks are restored, in the form in which lookups use the key.
    if (!seen.insert(row.key).second) {
      throw FormatError(std::string(messages.duplicateKey) + row.key);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A placeholder is a number in braces: "{0}", "{12}".
struct Placeholder {
  std::size_t begin;
  std::size_t end;  // one past the closing brace
  std::size_t number;
};

std::optional<Placeholder> nextPlaceholder(std::string_view text, std::size_t from) {
  // A brace that opens no number is skipped and the search resumes just after it: "{}" and "{a}"
  // are plain text, and in "{{0}" the second brace starts the placeholder.
  for (std::size_t open = text.find('{', from); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    std::size_t i = open + 1;
    std::size_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + static_cast<std::size_t>(text[i] - '0');
      ++i;
    }
    if (i > open + 1 && i < text.size() && text[i] == '}') return Placeholder{open, i + 1, number};
  }
  return std::nullopt;
}

// The index selects the language's text in a Translations entry, so kCatalogLanguages must keep
// the order in which parseCatalog fills the texts.
std::optional<std::size_t> languageIndex(std::string_view code) {
  std::string lower(code);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  for (std::size_t i = 0; i < kCatalogLanguages.size(); ++i) {
    if (kCatalogLanguages[i] == lower) return i;
  }
  return std::nullopt;
}

// Puts the captured values into a translation; "{n}" takes what the (n + 1)-th placeholder of
// the key captured.
std::string fillPlaceholders(std::string_view translation,
                             const std::vector<std::string_view>& captures) {
  std::string out;
  std::size_t from = 0;
  while (auto placeholder = nextPlaceholder(translation, from)) {
    out.append(translation.substr(from, placeholder->begin - from));
    if (placeholder->number < captures.size()) {
      out.append(captures[placeholder->number]);
    } else {
      // A number with no matching capture stays in the text as written, braces included.
      out.append(translation.substr(placeholder->begin, placeholder->end - placeholder->begin));
    }
    from = placeholder->end;
  }
  out.append(translation.substr(from));
  return out;
}

}  // namespace

void TranslationTable::append(std::string key, Translations texts) {
  // Copies the key before the next statement moves it. emplace keeps an existing entry, so keys
  // must be unique, which parseRows ensures for catalogue rows.
  keys_.push_back(key);
  byKey_.emplace(std::move(key), std::move(texts));
}

const Translations* TranslationTable::find(std::string_view key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &it->second;
}

TranslationTable parseCatalog(std::string_view mainText, std::string_view nordicText) {
  const auto mainRows =
      parseRows(mainText, {"Invalid localization row: ", "Duplicate localization key: "});
  const auto nordicRows = parseRows(
      nordicText, {"Invalid Nordic localization row: ", "Duplicate Nordic localization key: "});

  // Holds views and pointers into nordicRows, which must therefore stay unchanged while this map
  // is in use.
  std::unordered_map<std::string_view, const Row*> nordicByKey;
  for (const Row& row : nordicRows) nordicByKey.emplace(row.key, &row);
  // Keys are unique within each file, so equal counts together with finding every main key below
  // prove that both files have the same keys.
  if (nordicRows.size() != mainRows.size()) {
    throw FormatError("Nordic localization keys do not match");
  }

  TranslationTable table;
  for (const Row& row : mainRows) {
    auto nordic = nordicByKey.find(row.key);
    if (nordic == nordicByKey.end()) throw FormatError("Nordic localization keys do not match");
    Translations texts;
    for (std::size_t i = 0; i < 4; ++i) {
      texts[i] = row.texts[i];
      // Main texts take places 0 to 3 and Nordic texts 4 to 7.
      texts[i + 4] = nordic->second->texts[i];
    }
    table.append(row.key, std::move(texts));
  }
  return table;
}

// Splits a key at its placeholders: "Hi {0}, {1}!" gives the literals "Hi ", ", " and "!", one
// more than there are captures. An empty literal is kept where a placeholder begins or ends the
// key. The numbers are dropped, so captures count by position in the key.
TemplatePattern TemplateTranslation::patternFor(std::string_view key) {
  std::vector<std::string> literals;
  std::size_t from = 0;
  while (auto placeholder = nextPlaceholder(key, from)) {
    literals.emplace_back(key.substr(from, placeholder->begin - from));
    from = placeholder->end;
  }
  literals.emplace_back(key.substr(from));
  return TemplatePattern(std::move(literals));
}

// The captures are views into `text` and are valid only as long as it is. A pattern with one
// literal has no placeholder and must equal the whole text.
std::optional<std::vector<std::string_view>> TemplatePattern::match(std::string_view text) const {
  if (!text.starts_with(literals_.front())) return std::nullopt;
  if (literals_.size() == 1) {
    if (text.size() != literals_.front().size()) return std::nullopt;
    return std::vector<std::string_view>{};
  }
  std::vector<std::string_view> captures;
  captures.reserve(captureCount());
  if (!matchFrom(text, literals_.front().size(), 1, captures)) return std::nullopt;
  return captures;
}

// Capture `literal - 1` starts at `position`. Trying the end of the capture at each occurrence of
// the next literal, leftmost first, gives the shortest captures that let the rest match.
bool TemplatePattern::matchFrom(std::string_view text, std::size_t position, std::size_t literal,
                                std::vector<std::string_view>& captures) const {
  const std::string& next = literals_[literal];
  if (literal + 1 == literals_.size()) {
    // The last literal must end the text. The length test keeps it from overlapping what is
    // already matched, which would also make the capture length below wrap around.
    if (text.size() - position < next.size() || !text.ends_with(next)) return false;
    captures.push_back(text.substr(position, text.size() - next.size() - position));
    return true;
  }
  for (std::size_t at = text.find(next, position); at != std::string_view::npos;
       at = text.find(next, at + 1)) {
    // With the literals "", " by " and "", the text "A by B by C" captures "A" and "B by C". If
    // the rest does not match, the capture is taken back and the next occurrence tried.
    captures.push_back(text.substr(position, at - position));
    if (matchFrom(text, at + next.size(), literal + 1, captures)) return true;
    captures.pop_back();
  }
  return false;
}

Localizer::Localizer(TranslationTable table) : table_(std::move(table)) {
  for (const std::string& key : table_.keys()) {
    // Keys without "{0}" can be found by exact text alone, so a template must number its
    // placeholders from 0.
    if (key.find("{0}") == std::string::npos) continue;
    templates_.push_back({key, TemplateTranslation::patternFor(key), *table_.find(key)});
  }
}

std::string Localizer::translate(std::string_view languageCode, std::string_view english) const {
  const auto index = languageIndex(languageCode);
  if (!index) return std::string(english);
  // The exact entry comes first, so a broad template cannot take over a text that has its own
  // translation.
  if (const Translations* exact = table_.find(english)) return (*exact)[*index];

  // The first matching template wins, so where two patterns fit the same text their order decides.
  for (const TemplateTranslation& entry : templates_) {
    if (auto captures = entry.pattern.match(english)) {
      return fillPlaceholders(entry.texts[*index], *captures);
    }
  }
  return std::string(english);
}

const Localizer& builtInLocalizer() {
  // Loaded once, on first use. If loading throws, the static stays uninitialised and the next call
  // tries again.
  static const Localizer localizer = [] {
    const auto mainText = bundledText("l10n_main.txt");
    const auto nordicText = bundledText("l10n_nordic.txt");
    if (!mainText || !nordicText) throw FormatError("Translation catalogue is missing");
    return Localizer(parseCatalog(*mainText, *nordicText));
  }();
  return localizer;
}

std::string localizedText(std::string_view languageCode, std::string_view english) {
  // Tested before the catalogue is touched, so a language without a column neither loads it nor
  // fails when it is missing.
  if (!languageIndex(languageCode)) return std::string(english);
  return builtInLocalizer().translate(languageCode, english);
}

}  // namespace tavirel
