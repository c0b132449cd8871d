// Small text helpers for the program's own keys, schemes, media types, playlist lines and
// settings: ASCII only, so no locale or Unicode rule changes what they match. (Text a listener
// reads or types is trimmed with the Unicode rules of trimWhiteSpace in the model.)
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

// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) around it.
inline std::string_view asciiTrim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tavirel
