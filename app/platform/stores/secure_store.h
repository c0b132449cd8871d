// The secure credential store: one secret text per key (the session token), kept by the
// desktop's keyring. The launcher registers the native store; without one every operation
// fails with SecureStoreMissingError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"

namespace tavirel {

// The store itself reported a failure (service error, locked or refused collection, no
// keyring service on the bus).
class SecureStorePlatformError : public Error {
 public:
  explicit SecureStorePlatformError(const std::string& message)
      : Error("Secure store failed: " + message) {}
};

// The store did not answer in time.
class SecureStoreTimeoutError : public Error {
 public:
  explicit SecureStoreTimeoutError(const std::string& message)
      : Error("Secure store timed out: " + message) {}
};

// No native secure store has been registered.
class SecureStoreMissingError : public Error {
 public:
  SecureStoreMissingError() : Error("No secure store is available on this system") {}
};

// Keys and values are taken by value: the operations are lazy tasks that may run after the
// caller's temporaries are gone. Failures are the three errors above.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // The text under `key`, or none when there is no entry.
  virtual async::Task<std::optional<std::string>> read(std::string key) = 0;
  // Creates or replaces the entry.
  virtual async::Task<void> write(std::string key, std::string value) = 0;
  // Removes the entry; no failure when there is none.
  virtual async::Task<void> remove(std::string key) = 0;
};

// Stands in when no native store is registered: every operation fails with
// SecureStoreMissingError.
class MissingSecureStore : public SecureStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override;
  async::Task<void> write(std::string key, std::string value) override;
  async::Task<void> remove(std::string key) override;
};

// The launcher registers the native store's factory in the plugin registry.
using SecureStoreFactory = std::function<std::unique_ptr<SecureStore>()>;
// A store from `factory`, or a MissingSecureStore when there is none or it gives nothing.
std::unique_ptr<SecureStore> createSecureStore(const SecureStoreFactory& factory);

}  // namespace tavirel
