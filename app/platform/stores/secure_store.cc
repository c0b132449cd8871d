/*
 * Provides the fallback store, so createSecureStore returns a usable object even when the factory
 * is empty or yields null.
 */
#include "app/platform/stores/secure_store.h"

namespace tavirel {

async::Task<std::optional<std::string>> MissingSecureStore::read(std::string) {
  throw SecureStoreMissingError();
  // Never reached, but a co_return makes the function a coroutine, so the error arrives through
  // the task.
  co_return std::nullopt;
}

async::Task<void> MissingSecureStore::write(std::string, std::string) {
  throw SecureStoreMissingError();
  co_return;
}

async::Task<void> MissingSecureStore::remove(std::string) {
  throw SecureStoreMissingError();
  co_return;
}

std::unique_ptr<SecureStore> createSecureStore(const SecureStoreFactory& factory) {
  if (factory) {
    if (auto store = factory()) return store;
  }
  return std::make_unique<MissingSecureStore>();
}

}  // namespace tavirel
