/*
 * Checks how a secure store is created and how keyring errors become exceptions, without needing a
 * running keyring. createSecureStore takes a factory: with none, or one that gives null, it still
 * returns a store whose operations fail, and otherwise it returns the factory's own object.
 * secureStoreError turns a GError into an exception pointer, which the last test rethrows to see
 * its type and text.
 */
#include "app/platform/stores/secure_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/platform/stores/libsecret_secure_store.h"
#include "tests/support/memory_secure_store.h"

namespace tavirel {
namespace {

using async::runUntilComplete;

TEST(SecureStoreTest, WithoutARegisteredStoreEveryOperationReportsTheMissingComponent) {
  // Creation itself succeeds without a factory; the failure comes from the operations.
  auto store = createSecureStore({});
  EXPECT_THROW(runUntilComplete(store->read("radio-token-x")), SecureStoreMissingError);
  EXPECT_THROW(runUntilComplete(store->write("radio-token-x", "t")), SecureStoreMissingError);
  EXPECT_THROW(runUntilComplete(store->remove("radio-token-x")), SecureStoreMissingError);

  // A factory that gives nothing counts as missing too.
  auto none = createSecureStore([] { return std::unique_ptr<SecureStore>(); });
  EXPECT_THROW(runUntilComplete(none->read("k")), SecureStoreMissingError);
}

TEST(SecureStoreTest, TheRegisteredStoreIsTheOneCreated) {
  auto* made = new testing::MemorySecureStore;
  made->entries["radio-token-x"] = "secret";
  // The raw pointer stays behind to compare identities, while pending owns the store until the
  // factory moves it out. The factory can therefore give the store once.
  std::unique_ptr<SecureStore> pending(made);
  auto store = createSecureStore([&] { return std::move(pending); });
  EXPECT_EQ(store.get(), made);
  EXPECT_EQ(runUntilComplete(store->read("radio-token-x")), "secret");
}

TEST(SecureStoreTest, KeyringFailuresAreSortedIntoTimeoutsAndPlatformErrors) {
  struct Case {
    GQuark domain;
    int code;
    bool timeout;
  };
  // Codes are numbered separately within each domain, so sorting has to look at the domain and the
  // code together.
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, true},
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, true},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, true},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, false},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, false},
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, false},
      {SECRET_ERROR, SECRET_ERROR_PROTOCOL, false},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "what the keyring said");
    const auto failure = secureStoreError(error);
    // The error is freed before the rethrow, so the exception must hold its own copy of the
    // message.
    g_error_free(error);
    try {
      std::rethrow_exception(failure);
    } catch (const SecureStoreTimeoutError& e) {
      EXPECT_TRUE(c.timeout) << g_quark_to_string(c.domain) << " " << c.code;
      EXPECT_STREQ(e.what(), "Secure store timed out: what the keyring said");
    } catch (const SecureStorePlatformError& e) {
      EXPECT_FALSE(c.timeout) << g_quark_to_string(c.domain) << " " << c.code;
      EXPECT_STREQ(e.what(), "Secure store failed: what the keyring said");
    }
  }
}

}  // namespace
}  // namespace tavirel
