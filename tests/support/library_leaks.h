// Leaks of the libraries we use that the leak check must not blame on us.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tavirel::testing {

// GLib's SOCKS4 client loses its 8-byte reply buffer on every connection it makes. Tests that
// connect through a SOCKS4 proxy do so inside this scope, so the leak check still covers the
// rest of what they do.
class Socks4LeakScope {
 public:
  explicit Socks4LeakScope(bool socks4) : active_(socks4) {
#if defined(__SANITIZE_ADDRESS__)
    if (active_) __lsan_disable();
#endif
  }
  ~Socks4LeakScope() {
#if defined(__SANITIZE_ADDRESS__)
    if (active_) __lsan_enable();
#endif
  }
  Socks4LeakScope(const Socks4LeakScope&) = delete;
  Socks4LeakScope& operator=(const Socks4LeakScope&) = delete;

 private:
  [[maybe_unused]] bool active_;
};

}  // namespace tavirel::testing
