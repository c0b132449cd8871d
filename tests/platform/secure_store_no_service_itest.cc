// The secure store where the desktop offers no Secret Service. GDBus and libsecret keep their
// first successful connection for the life of the process, so each case points the session
// bus address elsewhere before anything connects (ctest runs every case in its own process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/libsecret_secure_store.h"
#include "app/platform/process_runner.h"
#include "tests/support/main_loop_wait.h"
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
  testing::TempDir dir;
  const auto config = dir.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  std::string address;
  ProcessOptions options;
  options.arguments = {"dbus-daemon", "--nofork", "--config-file=" + config.string(),
                       "--print-address=1"};
  options.onLine = [&](ProcessOutput stream, std::string_view line) {
    if (stream == ProcessOutput::standardOutput && address.empty()) address = line;
  };
  auto bus = ChildProcess::start(std::move(options));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !address.empty() || !bus->running(); }))
      << bus->tail(ProcessOutput::standardError);
  ASSERT_FALSE(address.empty()) << bus->tail(ProcessOutput::standardError);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // GLib ends a process whose session bus goes away; this bus goes away at the end.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  expectEveryOperationFailsAsPlatformError();
  g_object_unref(connection);
  bus->kill();
  runUntilComplete(bus->wait());
}

TEST(SecureStoreNoServiceITest, NoSessionBusAtAllIsAPlatformError) {
  testing::TempDir dir;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  expectEveryOperationFailsAsPlatformError();
}

}  // namespace
}  // namespace tavirel
