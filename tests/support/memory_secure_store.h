// An in-memory secure store for controller tests, with failures that can be injected per
// operation (for example a SecureStorePlatformError on read, as a locked keyring gives).
#pragma once

#include <exception>
#include <map>

#include "app/platform/stores/secure_store.h"

namespace tavirel::testing {

class MemorySecureStore : public SecureStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    if (readFailure) std::rethrow_exception(readFailure);
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    co_return it->second;
  }
  async::Task<void> write(std::string key, std::string value) override {
    ++writes;
    if (writeFailure) std::rethrow_exception(writeFailure);
    entries[key] = std::move(value);
    co_return;
  }
  async::Task<void> remove(std::string key) override {
    ++removes;
    if (removeFailure) std::rethrow_exception(removeFailure);
    entries.erase(key);
    co_return;
  }

  std::map<std::string, std::string> entries;
  // When set, the operation fails with it and changes nothing.
  std::exception_ptr readFailure;
  std::exception_ptr writeFailure;
  std::exception_ptr removeFailure;
  int reads = 0;
  int writes = 0;
  int removes = 0;
};

}  // namespace tavirel::testing
