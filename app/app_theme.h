// The visual theme of the whole application.
#pragma once

#include <string>

namespace tavirel {

// The theme's style sheet (GTK CSS), compiled into the program.
std::string radioTheme();

}  // namespace tavirel
