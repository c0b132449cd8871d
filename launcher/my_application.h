// The desktop application object of the launcher.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// Creates the application with the program's id; every start is an independent instance.
MyApplication* my_application_new();
