/*
 * Turns a start of the program into a window that holds the application's view. Command-line
 * handling stores the arguments, registers the application and activates it, in that order,
 * because activation copies the stored arguments into the view's project. Activation then builds
 * the window around the view and leaves it hidden until the first frame arrives. The stored
 * arguments belong to the application object and are freed when it is disposed.
 */
#include "launcher/tavirel_application.h"

// gtkmm must come before the X11 headers, whose macros clash with its names.
#include "app/embedding/app_view.h"
#include "launcher/native_components.h"

#include <gdk/gdkx.h>

#include <string>
#include <vector>

namespace {
constexpr char kApplicationId[] = "com.vantorel.tvfm";
}

// GObject casts between this type and GtkApplication rely on the parent being the first member.
struct _TavirelApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;  // owned; arguments for the application logic
};

G_DEFINE_TYPE(TavirelApplication, tavirel_application, GTK_TYPE_APPLICATION)

static const char* window_title() {
  // The list is in order of preference and its first entry alone decides: "zh_CN" gives the
  // Chinese title, while Chinese in second place does not.
  const char* const* languages = g_get_language_names();
  const bool chinese = languages && languages[0] && g_str_has_prefix(languages[0], "zh");
  return chinese ? "塔维 FM" : "Tavirel FM";
}

// Window managers other than GNOME Shell on X11 draw their own title bar; GNOME Shell and
// Wayland sessions get a header bar with a close button.
static bool use_window_manager_title_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    // g_strcmp0 accepts a null name, which then counts as a window manager other than GNOME Shell.
    return g_strcmp0(wm_name, "GNOME Shell") != 0;
  }
#endif
  // Reached on screens that are not X11, and in builds of GDK without X11 support.
  return false;
}

static void tavirel_application_activate(GApplication* application) {
  TavirelApplication* self = TAVIREL_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  const char* title = window_title();
  if (use_window_manager_title_bar(window)) {
    gtk_window_set_title(window, title);
  } else {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, title);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    // A custom title bar must be in place before the window is realized, which happens below
    // together with the view.
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
    // Still needed beside the header bar's own title, since task lists and window switchers use
    // the window's.
    gtk_window_set_title(window, title);
  }
  gtk_window_set_default_size(window, 1280, 720);

  tavirel::AppProject project;
  // The vector ends with a null pointer; if none was stored, the view simply gets no arguments.
  for (char** arg = self->entrypoint_arguments; arg && *arg; ++arg) {
    project.entrypointArguments.emplace_back(*arg);
  }
  tavirel::AppView* view = tavirel::AppView::create(std::move(project));
  view->setBackgroundColor("#000000");
  // Marks the view alone as visible; its window stays hidden.
  view->show();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));

  // The window stays hidden until the application has drawn its first content.
  view->signalFirstFrame().connect(
      [view] { gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view->gobj()))); });

  // The view must already be inside its window for this. Realizing creates the windowing resources
  // of both, so the view can prepare its first frame while nothing is on screen.
  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  register_native_components(view->pluginRegistry());
  gtk_widget_grab_focus(GTK_WIDGET(view->gobj()));
}

// Returning TRUE tells GApplication that the command line is fully handled, so it does not
// activate a second time; the exit status is then the one set here.
static gboolean tavirel_application_local_command_line(GApplication* application,
                                                       gchar*** arguments, int* exit_status) {
  TavirelApplication* self = TAVIREL_APPLICATION(application);
  // The first argument is the program path; the application logic gets the rest.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

// Chaining up is required: GTK is initialised in the parent's startup, and activation creates
// widgets.
static void tavirel_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(tavirel_application_parent_class)->startup(application);
}

static void tavirel_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(tavirel_application_parent_class)->shutdown(application);
}

// Dispose can run more than once for an object; g_clear_pointer nulls the field, so a repeat frees
// nothing twice.
static void tavirel_application_dispose(GObject* object) {
  TavirelApplication* self = TAVIREL_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(tavirel_application_parent_class)->dispose(object);
}

static void tavirel_application_class_init(TavirelApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = tavirel_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = tavirel_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = tavirel_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = tavirel_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = tavirel_application_dispose;
}

static void tavirel_application_init(TavirelApplication*) {}

TavirelApplication* tavirel_application_new() {
  // The program name is what desktops see as the window's class or application id, so matching it
  // to the id lets them link the window to its desktop entry.
  g_set_prgname(kApplicationId);
  // With the non-unique flag a start does not hand its activation to a running instance, so it
  // opens its own window with its own arguments.
  return TAVIREL_APPLICATION(g_object_new(tavirel_application_get_type(), "application-id",
                                          kApplicationId, "flags", G_APPLICATION_NON_UNIQUE,
                                          nullptr));
}
