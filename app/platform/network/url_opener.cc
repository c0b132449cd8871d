/*
 * Hands URIs to GIO's asynchronous launcher; a file is first turned into a URI and then takes the
 * same path, so a failure at either step ends as one printed line and false.
 */
#include "app/platform/network/url_opener.h"

#include <gio/gio.h>

namespace tavirel {

namespace {
// Takes ownership of `error`, which must not be null.
void reportFailure(const std::string& target, GError* error) {
  g_printerr("Could not open %s: %s\n", target.c_str(), error->message);
  g_error_free(error);
}
}  // namespace

async::Task<bool> GioUrlOpener::openUri(std::string uri) {
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, done, data);
  });
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) co_return true;
  reportFailure(uri, error);
  co_return false;
}

async::Task<bool> GioUrlOpener::openFile(std::filesystem::path file) {
  std::error_code ignored;
  // g_filename_to_uri accepts only absolute paths; when this call fails it gives an empty path,
  // which the conversion below rejects and reports.
  const auto absolute = std::filesystem::absolute(file, ignored);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) {
    reportFailure(file.string(), error);
    co_return false;
  }
  const std::string text(uri);
  g_free(uri);
  co_return co_await openUri(text);
}

}  // namespace tavirel
