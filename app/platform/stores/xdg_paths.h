// The desktop's directories, found the XDG way through GLib.
#pragma once

#include <optional>

#include "app/platform/stores/paths.h"

namespace tavirel {

class XdgPaths : public Paths {
 public:
  static constexpr const char* kApplicationId = "com.vantorel.tvfm";

  // The user's XDG data home, documents directory and home directory, as GLib reports them.
  XdgPaths();
  // Explicit bases; `documents` none or empty falls back to home + "/Documents".
  XdgPaths(std::filesystem::path dataHome, std::optional<std::filesystem::path> documents,
           std::filesystem::path home);

  // dataHome + "/com.vantorel.tvfm", created with its parents when missing; fails with
  // FileSystemError when that is not possible.
  std::filesystem::path dataDirectory() const override;
  std::filesystem::path documentsDirectory() const override { return documents_; }

 private:
  std::filesystem::path data_;
  std::filesystem::path documents_;
};

}  // namespace tavirel
