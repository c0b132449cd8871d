// A session bus of the test's own that can start nothing: DBUS_SESSION_BUS_ADDRESS points at it
// and the process's session connection is made to it. GDBus keeps its first session
// connection for the life of the process, so one test process uses one such bus.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/platform/system/process_runner.h"
#include "tests/support/temp_dir.h"

namespace tavirel::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The session connection, or none when the bus did not start.
  GDBusConnection* connection() const { return connection_; }
  // A folder that lives as long as the bus (its socket is in it).
  const std::filesystem::path& directory() const { return dir_.path(); }
  std::string diagnostics() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> bus_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace tavirel::testing
