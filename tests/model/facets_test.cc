/*
 * Checks how lists of facet options are parsed, cached and named in a given language. The parsing
 * tests feed small JSON texts, and one bad entry must sink its whole list. The cache tests pass in
 * a reader that counts its calls, which shows that a loaded list or a failure is remembered after
 * the first request. The last two tests go through facetOptionsFor to the real country and
 * language lists and look entries up with the find helper.
 */
#include "app/model/facets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

TEST(FacetOptionTest, ReadsAGoodObject) {
  const auto option = FacetOption::fromJson(ordered_json::parse(
      R"({"value": "DE", "english": "Germany", "names": {"zh": "德国", "de": "Deutschland"}})"));
  EXPECT_EQ(option.value, "DE");
  EXPECT_EQ(option.english, "Germany");
  EXPECT_EQ(option.names,
            (std::map<std::string, std::string>{{"zh", "德国"}, {"de", "Deutschland"}}));
}

TEST(FacetOptionTest, AMalformedOptionFailsTheWholeList) {
  const std::string good = R"({"value": "CN", "english": "China", "names": {"zh": "中国"}})";
  const struct {
    const char* what;
    std::string bad;
  } cases[] = {
      {"value not text", R"({"value": 7, "english": "X", "names": {}})"},
      {"value missing", R"({"english": "X", "names": {}})"},
      {"english missing", R"({"value": "x", "names": {}})"},
      {"english null", R"({"value": "x", "english": null, "names": {}})"},
      {"names missing", R"({"value": "x", "english": "X"})"},
      {"names not object", R"({"value": "x", "english": "X", "names": ["X"]})"},
      {"a name not text", R"({"value": "x", "english": "X", "names": {"en": "X", "de": 1}})"},
      {"not an object", R"("x")"},
  };
  // Each bad text is tried alone and then as the second entry of a list, behind a good one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(FacetOption::fromJson(ordered_json::parse(c.bad)), FormatError);
    // EXPECT_THROW cannot look at the message, hence the try block. Entries are counted from zero,
    // so the bad one behind the good one must be reported as option 1.
    try {
      facetOptionsFromJson("[" + good + "," + c.bad + "]");
      ADD_FAILURE() << "list with a malformed option was accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("Facet option 1"), std::string::npos) << e.what();
    }
  }
  // Broken or empty text gives the same FormatError as a wrong shape, so callers need not handle
  // the JSON library's own parse error.
  EXPECT_THROW(facetOptionsFromJson("{}"), FormatError);
  EXPECT_THROW(facetOptionsFromJson("[{"), FormatError);
  EXPECT_THROW(facetOptionsFromJson(""), FormatError);
  // The good entry loads by itself, so the failures above come from the bad one beside it.
  EXPECT_EQ(facetOptionsFromJson("[" + good + "]").size(), 1u);
}

TEST(FacetOptionTest, LocalizedNameFallsBackToEnThenEnglish) {
  FacetOption full{.value = "NO",
                   .english = "Norway",
                   .names = {{"en", "Norway (en)"}, {"nb", "Norge"}, {"zh", "挪威"}}};
  // Without an "en" name the last fallback, the english field, can be reached.
  FacetOption noEn{.value = "x", .english = "English name", .names = {{"de", "Deutsch"}}};
  // An exact code wins, "NB" matches "nb" despite its case, and "no" finds the name stored under
  // "nb". For full, "de" is unknown and gives the "en" name; for noEn, "fr" finds neither and
  // gives the english field.
  const struct {
    const FacetOption& option;
    const char* code;
    const char* expected;
  } cases[] = {
      {full, "zh", "挪威"},    {full, "nb", "Norge"},        {full, "no", "Norge"},
      {full, "NB", "Norge"},   {full, "de", "Norway (en)"},  {full, "", "Norway (en)"},
      {noEn, "de", "Deutsch"}, {noEn, "fr", "English name"}, {noEn, "en", "English name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.option.localizedName(c.code), c.expected) << c.option.value << " / " << c.code;
  }
}

TEST(FacetOptionCacheTest, KeepsTheListOrTheFailureForGood) {
  std::map<std::string, int> reads;
  // The lambda holds reads by reference, so reads is declared before the cache and outlives it.
  FacetOptionCache cache([&](const std::string& file) -> std::optional<std::string> {
    ++reads[file];
    if (file == "country.json") return R"([{"value": "CN", "english": "China", "names": {}}])";
    return R"([{"value": "german", "english": "German", "names": {"de": 1}}])";
  });

  // Equal addresses prove that the second call hands out the stored list and not a new copy.
  EXPECT_EQ(&cache.optionsFor("country"), &cache.optionsFor("country"));
  EXPECT_EQ(cache.optionsFor("country").at(0).value, "CN");
  // The second attempt must fail again, with the file still named in the message. The count of 1
  // for language.json below shows that this failure came from the cache and not from another read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cache.optionsFor("language");
      ADD_FAILURE() << "malformed language list loaded";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("language.json"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(reads, (std::map<std::string, int>{{"country.json", 1}, {"language.json", 1}}));
  EXPECT_THROW(cache.optionsFor("tag"), ArgumentError);
}

TEST(FacetOptionCacheTest, AMissingFileIsAFailureToo) {
  int reads = 0;
  FacetOptionCache cache([&](const std::string&) -> std::optional<std::string> {
    ++reads;
    // The reader reports an absent file as nullopt, which the cache turns into FileSystemError and
    // remembers like a parse failure.
    return std::nullopt;
  });
  EXPECT_THROW(cache.optionsFor("country"), FileSystemError);
  EXPECT_THROW(cache.optionsFor("country"), FileSystemError);
  EXPECT_EQ(reads, 1);
}

// The result points into the caller's vector and is valid only as long as that vector is
// unchanged. It is null when no value matches, so callers assert before dereferencing it.
const FacetOption* find(const std::vector<FacetOption>& options, std::string_view value) {
  for (const auto& option : options) {
    if (option.value == value) return &option;
  }
  return nullptr;
}

TEST(ShippedFacetsTest, CountryListLoads) {
  const auto& countries = facetOptionsFor("country");
  EXPECT_GE(countries.size(), 240u);
  const FacetOption* germany = find(countries, "DE");
  ASSERT_NE(germany, nullptr);
  EXPECT_EQ(germany->english, "Germany");
  EXPECT_EQ(germany->localizedName("de"), "Deutschland");
  EXPECT_EQ(germany->localizedName("zh"), "德国");
  EXPECT_EQ(germany->localizedName("nb"), "Tyskland");
  ASSERT_NE(find(countries, "CN"), nullptr);
  for (const auto& option : countries) {
    EXPECT_EQ(option.value.size(), 2u) << option.value;
    // The cast matters because isupper is undefined for a negative char.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(option.value[0]))) << option.value;
  }
}

TEST(ShippedFacetsTest, LanguageListLoadsWithCatalogueValues) {
  const auto& languages = facetOptionsFor("language");
  EXPECT_GE(languages.size(), 150u);
  for (const char* value : {"english", "german", "chinese", "french", "spanish", "portuguese",
                            "dutch", "swedish", "norwegian", "danish", "japanese", "arabic"}) {
    EXPECT_NE(find(languages, value), nullptr) << value;
  }
  const FacetOption* german = find(languages, "german");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->english, "German");
  EXPECT_EQ(german->localizedName("zh"), "德语");
  EXPECT_EQ(german->localizedName("de"), "Deutsch");

  std::set<std::string> values;
  for (const auto& option : languages) {
    // insert reports false in second for a value already present. A repeated value would also be
    // unreachable through find, which stops at the first match.
    EXPECT_TRUE(values.insert(option.value).second) << "repeated " << option.value;
  }
}

}  // namespace
}  // namespace tavirel
