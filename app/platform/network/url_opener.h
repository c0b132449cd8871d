// Opens addresses and files in the desktop's default applications.
#pragma once

#include <filesystem>
#include <string>

#include "app/platform/async/task.h"

namespace tavirel {

// Both calls complete with true when the desktop started a handler, false (after a diagnostic
// line) when it could not; they do not throw.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens `uri` with the handler for its scheme: the browser for http and https pages.
  virtual async::Task<bool> openUri(std::string uri) = 0;
  // Opens a local file in the default application for its type (a recording in the player).
  virtual async::Task<bool> openFile(std::filesystem::path file) = 0;
};

// The desktop's handlers as GIO knows them (mimeapps.list and .desktop files).
class GioUrlOpener : public UrlOpener {
 public:
  async::Task<bool> openUri(std::string uri) override;
  async::Task<bool> openFile(std::filesystem::path file) override;
};

}  // namespace tavirel
