#include "app/platform/system/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/platform/base/errors.h"

namespace tavirel {

void secureRandomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StateError(std::string("No secure random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace tavirel
