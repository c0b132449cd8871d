// Data files compiled into the program (theme, facet lists, catalogue texts, icons).
#pragma once

#include <optional>
#include <string>

namespace tavirel {

// Makes the compiled-in files reachable through GResource paths under /com/vantorel/tvfm/;
// done once, also by the first bundledText.
void registerBundledResources();

// Text of the compiled-in file at `path` (relative, e.g. "theme.css"), or none.
std::optional<std::string> bundledText(const std::string& path);

}  // namespace tavirel
