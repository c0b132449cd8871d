// Case folding for the program's own keys, schemes, media types and file extensions: ASCII
// letters only, so no locale or Unicode rule turns other characters into letters A–Z.
#pragma once

#include <string>
#include <string_view>

namespace tavirel {

inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace tavirel
