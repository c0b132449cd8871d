// The secure store on the desktop's Secret Service (GNOME Keyring, KWallet…) through
// libsecret, under a schema of this program with one "key" attribute.
#pragma once

#include <glib.h>

#include <exception>

#include "app/platform/stores/secure_store.h"

namespace tavirel {

class LibsecretSecureStore : public SecureStore {
 public:
  static constexpr const char* kSchemaName = "com.vantorel.tvfm.Secret";
  static constexpr const char* kKeyAttribute = "key";

  async::Task<std::optional<std::string>> read(std::string key) override;
  async::Task<void> write(std::string key, std::string value) override;
  async::Task<void> remove(std::string key) override;
};

// The store's error for a failure reported by libsecret or D-Bus: SecureStoreTimeoutError for
// time-outs, SecureStorePlatformError otherwise.
std::exception_ptr secureStoreError(const GError* error);

}  // namespace tavirel
