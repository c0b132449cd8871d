/*
 * Runs the application until it quits and returns its exit status.
 */
#include "launcher/tavirel_application.h"

int main(int argc, char** argv) {
  TavirelApplication* app = tavirel_application_new();
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
