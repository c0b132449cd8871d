// The catalogue text reader, fed two catalogue texts (main, then Nordic, split at the first NUL
// byte). It accepts them or fails with a FormatError; what it accepts must write back as rows
// that read the same, and translating a key gives that key's row.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/l10n/l10n_catalog.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

// Line breaks become backslash and "n" again; the reader never leaves those two in a column.
std::string column(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::pair<std::string, std::string> writtenBack(const TranslationTable& table) {
  std::string main;
  std::string nordic;
  for (const std::string& key : table.keys()) {
    const Translations& texts = *table.find(key);
    main += column(key);
    nordic += column(key);
    for (std::size_t i = 0; i < 4; ++i) {
      main += "|" + column(texts[i]);
      nordic += "|" + column(texts[i + 4]);
    }
    main += "\n";
    nordic += "\n";
  }
  return {main, nordic};
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const std::string_view mainText = input.substr(0, split);
  const std::string_view nordicText = input.substr(std::min(split + 1, input.size()));

  std::optional<TranslationTable> table;
  if (!fuzz::refusedOrDone([&] { table = parseCatalog(mainText, nordicText); })) return 0;

  const auto [main, nordic] = writtenBack(*table);
  const TranslationTable again = parseCatalog(main, nordic);
  FUZZ_EXPECT(again.keys() == table->keys());
  for (const std::string& key : table->keys()) FUZZ_EXPECT(*again.find(key) == *table->find(key));

  const Localizer localizer(std::move(*table));
  for (const std::string& key : localizer.table().keys()) {
    const Translations& texts = *localizer.table().find(key);
    for (std::size_t i = 0; i < kCatalogLanguages.size(); ++i) {
      FUZZ_EXPECT(localizer.translate(kCatalogLanguages[i], key) == texts[i]);
    }
  }
  return 0;
}
