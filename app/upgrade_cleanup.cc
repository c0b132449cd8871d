/*
 * Deletes leftovers by fixed name, the preference first and then the entries in the data
 * directory. Each item is looked up before it is deleted, so the work can be repeated at will, and
 * the first failure throws and leaves the later items for another run.
 */
#include "app/upgrade_cleanup.h"

#include <system_error>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

constexpr const char* kRetiredPreference = "stt_active_model_id";
constexpr const char* kRetiredEntries[] = {"stt-models", "subtitle-live.pcm"};

void removeEntry(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The entry itself, not what a link points to: a link is deleted as a link.
  const fs::file_status status = fs::symlink_status(path, error);
  // Tested before `error`, because looking up a missing path may set the error code as well.
  if (status.type() == fs::file_type::not_found) return;
  if (error) {
    throw FileSystemError("Cannot inspect retired data (" + error.message() + ")", path.string());
  }
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) {
    throw FileSystemError("Cannot delete retired data (" + error.message() + ")", path.string());
  }
}

}  // namespace

void removeRetiredFeatureData(const std::filesystem::path& dataDirectory, PreferenceStore& store) {
  if (store.contains(kRetiredPreference) && !store.remove(kRetiredPreference)) {
    throw FileSystemError(std::string("Cannot remove the preference ") + kRetiredPreference);
  }
  for (const char* name : kRetiredEntries) removeEntry(dataDirectory / name);
}

}  // namespace tavirel
