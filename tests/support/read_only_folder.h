// A folder that this process cannot add to, remove from or rename in, for the length of a
// scope. Its mode becomes 0500; where that does not stop this process (root ignores modes),
// the folder is marked immutable instead. Files already inside stay as writable as they were.
#pragma once

#include <filesystem>
#include <string>

namespace tavirel::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False when neither means took effect here; why() says what was tried.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool active_ = false;
  std::string why_;
};

}  // namespace tavirel::testing
