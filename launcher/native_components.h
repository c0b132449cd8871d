// Registers the native components the application logic needs with the view's registry.
#pragma once

#include "app/platform/system/plugin_registry.h"

void register_native_components(tavirel::PluginRegistry& registry);
