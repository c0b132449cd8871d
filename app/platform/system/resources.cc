#include "app/platform/system/resources.h"

#include <gio/gio.h>

extern "C" void tavirel_register_resource(void);

namespace tavirel {

void registerBundledResources() {
  static const bool registered = [] {
    tavirel_register_resource();
    return true;
  }();
  (void)registered;
}

std::optional<std::string> bundledText(const std::string& path) {
  registerBundledResources();
  const std::string full = "/com/vantorel/tvfm/" + path;
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace tavirel
