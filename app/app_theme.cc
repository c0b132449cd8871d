/*
 * Reads the style sheet from the bundled resources; a missing sheet gives an empty string.
 */
#include "app/app_theme.h"

#include "app/platform/system/resources.h"

namespace tavirel {

std::string radioTheme() {
  return bundledText("theme.css").value_or("");
}

}  // namespace tavirel
