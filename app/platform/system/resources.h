// Data files compiled into the program (theme, facet lists, catalogue texts).
#pragma once

#include <optional>
#include <string>

namespace tavirel {

// Text of the compiled-in file at `path` (relative, e.g. "theme.css"), or none.
std::optional<std::string> bundledText(const std::string& path);

}  // namespace tavirel
