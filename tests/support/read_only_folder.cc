/*
 * Takes away the right to create entries in a folder and gives it back on destruction. The
 * constructor removes the write bits and tries to create a probe file; if that still works, it
 * sets the immutable attribute and probes again. The probe decides the outcome, not the result of
 * either call.
 */
#include "tests/support/read_only_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavirel::testing {

namespace {

namespace fs = std::filesystem;

bool canCreateIn(const fs::path& folder) {
  const fs::path probe = folder / ".write-probe";
  // O_EXCL makes success mean that a new entry was really added.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Sets or clears the immutable attribute; the errno text on failure, else "".
std::string setImmutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::string failure;
  // The current flags are read first so that the others survive the change.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = std::strerror(errno);
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
  }
  ::close(fd);
  return failure;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, error);
  if (!canCreateIn(folder_)) {
    active_ = true;
    return;
  }
  const std::string failure = setImmutable(folder_, true);
  immutable_ = failure.empty();
  active_ = !canCreateIn(folder_);
  if (!active_) {
    why_ = "mode 0500 does not stop this user, and the immutable attribute could not be set" +
           (failure.empty() ? std::string() : " (" + failure + ")");
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  // The attribute has to go first, since the mode of an immutable folder cannot be changed.
  if (immutable_) setImmutable(folder_, false);
  std::error_code error;
  fs::permissions(folder_, fs::perms::owner_all, error);
}

}  // namespace tavirel::testing
