/*
 * Decodes JSON option lists and serves them through a cache that is filled the first time a kind
 * is asked for. Text from the reader goes through facetOptionsFromJson, which hands each element
 * to FacetOption::fromJson. A format error gains context on its way up: the member, then the
 * element's index, then the file name. The cache has no lock, so its callers must share one
 * thread.
 */
#include "app/model/facets.h"

#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"
#include "app/platform/system/resources.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

// The result refers into `object`, so copy it if it must outlive the JSON, as fromJson does.
const std::string& requireText(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw FormatError(std::string("\"") + key + "\" is missing");
  if (!it->is_string()) throw FormatError(std::string("\"") + key + "\" is not a text");
  return it->get_ref<const std::string&>();
}

}  // namespace

FacetOption FacetOption::fromJson(const ordered_json& object) {
  if (!object.is_object()) throw FormatError("A facet option is not an object");
  FacetOption option;
  option.value = requireText(object, "value");
  option.english = requireText(object, "english");
  const auto names = object.find("names");
  if (names == object.end()) throw FormatError("\"names\" is missing");
  if (!names->is_object()) throw FormatError("\"names\" is not an object");
  for (const auto& [code, name] : names->items()) {
    if (!name.is_string()) throw FormatError("Name \"" + code + "\" is not a text");
    option.names.emplace(code, name.get<std::string>());
  }
  return option;
}

std::string FacetOption::localizedName(std::string_view languageCode) const {
  // Tried in order: for "de" with only an "en" entry in `names`, the second pass finds it; with
  // neither, `english` is used.
  for (const std::string& code : {normalizedLanguageCode(languageCode), std::string("en")}) {
    if (const auto it = names.find(code); it != names.end()) return it->second;
  }
  return english;
}

std::vector<FacetOption> facetOptionsFromJson(std::string_view text) {
  const ordered_json json = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw FormatError("Facet list is not valid JSON");
  if (!json.is_array()) throw FormatError("Facet list is not an array");
  std::vector<FacetOption> options;
  options.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    try {
      options.push_back(FacetOption::fromJson(json[i]));
    } catch (const FormatError& e) {
      // The index counts from zero: a fault in the second element is reported as option 1.
      throw FormatError("Facet option " + std::to_string(i) + ": " + e.what());
    }
  }
  return options;
}

const std::vector<FacetOption>& FacetOptionCache::optionsFor(std::string_view kind) {
  auto it = entries_.find(kind);
  if (it == entries_.end()) {
    // Rejected before an entry is made, so unknown kinds neither reach the reader nor grow the
    // map.
    if (kind != "country" && kind != "language") {
      throw ArgumentError("Unknown facet kind \"" + std::string(kind) + "\"");
    }
    const std::string file = std::string(kind) + ".json";
    Entry entry;
    try {
      const std::optional<std::string> text = reader_(file);
      if (!text) throw FileSystemError("Facet data file is missing", file);
      entry.options = facetOptionsFromJson(*text);
    } catch (const FormatError& e) {
      entry.failure = std::make_exception_ptr(FormatError(file + ": " + e.what()));
    } catch (...) {
      // Takes everything else, including the missing-file error thrown above and whatever the
      // reader throws.
      entry.failure = std::current_exception();
    }
    // Map nodes stay put and entries are never erased, so a list already returned stays valid when
    // the other kind loads.
    it = entries_.emplace(std::string(kind), std::move(entry)).first;
  }
  // A stored failure is thrown again on each call, without a new read.
  if (it->second.failure) std::rethrow_exception(it->second.failure);
  return it->second.options;
}

const std::vector<FacetOption>& facetOptionsFor(std::string_view kind) {
  static FacetOptionCache cache(bundledText);
  return cache.optionsFor(kind);
}

}  // namespace tavirel
