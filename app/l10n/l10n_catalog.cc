#include "app/l10n/l10n_catalog.h"

namespace tavirel {

// The catalogue holds no rows yet, so every text stays English.
std::string localizedText(std::string_view /*languageCode*/, std::string_view english) {
  return std::string(english);
}

}  // namespace tavirel
