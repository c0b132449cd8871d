/*
 * Settles the data and documents paths once, at construction, and touches the disk only when the
 * data directory is asked for.
 */
#include "app/platform/stores/xdg_paths.h"

#include <glib.h>

#include <cerrno>

#include "app/platform/base/errors.h"

namespace tavirel {

namespace {
std::optional<std::filesystem::path> userDocuments() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!documents) return std::nullopt;
  // The path copies the text, since GLib keeps ownership of the string.
  return std::filesystem::path(documents);
}
}  // namespace

XdgPaths::XdgPaths() : XdgPaths(g_get_user_data_dir(), userDocuments(), g_get_home_dir()) {}

XdgPaths::XdgPaths(std::filesystem::path dataHome, std::optional<std::filesystem::path> documents,
                   std::filesystem::path home)
    : data_(std::move(dataHome) / kApplicationId),
      documents_(documents && !documents->empty() ? std::move(*documents)
                                                  : std::move(home) / "Documents") {}

std::filesystem::path XdgPaths::dataDirectory() const {
  // An existing directory counts as success, so repeated calls do no harm; directories created
  // here are open to the user alone.
  if (g_mkdir_with_parents(data_.c_str(), 0700) != 0) {
    throw FileSystemError(std::string("Cannot create the data directory: ") + g_strerror(errno),
                          data_.string());
  }
  return data_;
}

}  // namespace tavirel
