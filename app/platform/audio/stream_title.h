// What a stream says is playing now, made fit to show on one line. Stream titles come from
// the station's server: any bytes, any length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavirel {

// Longest title kept, in characters; a longer one is cut and ends in "…".
inline constexpr std::size_t kMaxStreamTitleChars = 300;

// `raw` as valid UTF-8 (read as Windows-1252 when it is not UTF-8) with control characters turned
// into spaces, runs of white space made one space, trimmed and cut to kMaxStreamTitleChars. None
// when nothing readable is left (an empty title, or only dashes and spaces as servers send between
// songs).
std::optional<std::string> displayableStreamTitle(std::string_view raw);

}  // namespace tavirel
