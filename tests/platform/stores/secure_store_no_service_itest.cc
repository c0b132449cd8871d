// The secure store where the desktop offers no Secret Service. GDBus and libsecret keep their
// first successful connection for the life of the process, so each case points the session
// bus address elsewhere before anything connects (ctest runs every case in its own process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/stores/libsecret_secure_store.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

using async::runUntilComplete;

void expectEveryOperationFailsAsPlatformError() {
  LibsecretSecureStore store;
  EXPECT_THROW(runUntilComplete(store.read("radio-token-x")), SecureStorePlatformError);
  EXPECT_THROW(runUntilComplete(store.write("radio-token-x", "t")), SecureStorePlatformError);
  EXPECT_THROW(runUntilComplete(store.remove("radio-token-x")), SecureStorePlatformError);
}

TEST(SecureStoreNoServiceITest, ABusWithoutASecretServiceIsAPlatformError) {
  // A private bus with nothing on it and nothing it could start.
  testing::PrivateSessionBus bus;
  ASSERT_NE(bus.connection(), nullptr) << bus.diagnostics();

  expectEveryOperationFailsAsPlatformError();
}

TEST(SecureStoreNoServiceITest, NoSessionBusAtAllIsAPlatformError) {
  testing::TempDir dir;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  expectEveryOperationFailsAsPlatformError();
}

}  // namespace
}  // namespace tavirel
