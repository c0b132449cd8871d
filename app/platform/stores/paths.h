// Where the program keeps its files.
#pragma once

#include <filesystem>

namespace tavirel {

class Paths {
 public:
  virtual ~Paths() = default;
  // The application data directory, created when missing.
  virtual std::filesystem::path dataDirectory() const = 0;
  // The user's documents directory.
  virtual std::filesystem::path documentsDirectory() const = 0;
};

}  // namespace tavirel
