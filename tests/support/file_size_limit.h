// A full disk for the length of a scope: the process's file-size limit is lowered, so a write
// that would take any file past it fails with EFBIG (SIGXFSZ is ignored meanwhile). Children
// started inside the scope inherit both, as an encoder writing to the same disk would.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace tavirel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Space again, before the scope ends.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
  bool lifted_ = false;
};

}  // namespace tavirel::testing
