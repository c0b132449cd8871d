// Paths inside a temporary directory that goes away with the object.
#pragma once

#include <filesystem>

#include "app/platform/stores/paths.h"
#include "tests/support/temp_dir.h"

namespace tavirel::testing {

class TempPaths : public Paths {
 public:
  // The data directory is created on first use, as the real one is.
  std::filesystem::path dataDirectory() const override {
    std::filesystem::create_directories(root_ / "data");
    return root_ / "data";
  }
  std::filesystem::path documentsDirectory() const override { return root_ / "Documents"; }

  const std::filesystem::path& root() const { return root_.path(); }

 private:
  TempDir root_;
};

}  // namespace tavirel::testing
