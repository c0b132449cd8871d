// The desktop application object of the launcher.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(TavirelApplication, tavirel_application, TAVIREL, APPLICATION, GtkApplication)

// Creates the application with the program's id; every start is an independent instance.
TavirelApplication* tavirel_application_new();
