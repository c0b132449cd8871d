/*
 * Starts a dbus-daemon of its own in a temporary directory and points this process's session bus
 * at it. The constructor waits on the main loop for the daemon's address, and the destructor ends
 * the daemon.
 */
#include "tests/support/private_session_bus.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "tests/support/main_loop_wait.h"

namespace tavirel::testing {

PrivateSessionBus::PrivateSessionBus() {
  const auto config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() + R"(</listen>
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
    // --print-address=1 writes the address to standard output; only the first line is taken.
    if (stream == ProcessOutput::standardOutput && address.empty()) address = line;
  };
  bus_ = ChildProcess::start(std::move(options));
  // Also stops when the daemon exits early, in which case connection_ stays null and the
  // environment is left alone.
  runMainLoopUntil([&] { return !address.empty() || !bus_->running(); });
  if (address.empty()) return;
  // Must precede g_bus_get_sync(), which finds the bus through this variable.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // GLib would end this process when this bus goes away at the end.
  if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (connection_) g_object_unref(connection_);
  bus_->kill();
  // Waits until the killed daemon has really exited.
  async::runUntilComplete(bus_->wait());
}

std::string PrivateSessionBus::diagnostics() const {
  return bus_->tail(ProcessOutput::standardError);
}

}  // namespace tavirel::testing
