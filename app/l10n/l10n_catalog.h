// The translation catalogue: English texts of the program in the eight further languages.
#pragma once

#include <string>
#include <string_view>

namespace tavirel {

// The translation of `english` into `languageCode` (any letter case) when that is one of
// de, fr, es, pt, nl, sv, nb, da and the catalogue holds the text; otherwise `english` unchanged.
// Never fails.
std::string localizedText(std::string_view languageCode, std::string_view english);

}  // namespace tavirel
