/*
 * Registers no plugins; the cast marks the parameter as deliberately unused.
 */
#include "launcher/generated_plugin_registrant.h"

void register_plugins(tavirel::PluginRegistry& registry) { (void)registry; }
