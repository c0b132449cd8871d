// The country and language choices of the station search, read from the lists compiled into the
// program (country.json and language.json, generated from iso-codes by tools/generate_facets.py).
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

// One entry of a facet list. "value" is what the catalogue's filter accepts: the upper-case
// ISO 3166-1 alpha-2 code for "country", the lower-case English language name ("german",
// "norwegian bokmål") for "language"; the local demo cloud in tools/devcloud uses the same values.
struct FacetOption {
  std::string value;
  std::string english;
  std::map<std::string, std::string> names;  // display names by UI language code

  // Reads {"value": text, "english": text, "names": {code: text, ...}}. Throws FormatError for
  // anything else.
  static FacetOption fromJson(const nlohmann::ordered_json& object);

  // The name for a UI language (screens pass uiLocale().languageCode): that language's entry
  // ("no" counts as "nb"), else the "en" entry, else the English name.
  std::string localizedName(std::string_view languageCode) const;
};

// Decodes one data file: a JSON array of options, kept in file order. Throws FormatError when the
// text is not JSON, not an array, or any element is malformed; nothing partial is returned.
std::vector<FacetOption> facetOptionsFromJson(std::string_view text);

// Loads each kind's list once and keeps the result, or the failure, for good.
class FacetOptionCache {
 public:
  // Reads a data file by name ("country.json"); none when there is no such file.
  using Reader = std::function<std::optional<std::string>(const std::string& file)>;

  explicit FacetOptionCache(Reader reader) : reader_(std::move(reader)) {}

  // The list of `kind` ("country" or "language"). Throws the stored failure of that kind's load:
  // FormatError for a malformed file, FileSystemError for a missing one. An unknown kind is an
  // ArgumentError and is not remembered.
  const std::vector<FacetOption>& optionsFor(std::string_view kind);

 private:
  struct Entry {
    std::vector<FacetOption> options;
    std::exception_ptr failure;
  };

  Reader reader_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide cache over the compiled-in files. For the main loop's thread only.
const std::vector<FacetOption>& facetOptionsFor(std::string_view kind);

}  // namespace tavirel
