// The media controls on a real session bus of the test's own: a listener sets the volume
// through org.freedesktop.DBus.Properties, as the desktop's sound menus do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/platform/system/mpris_service.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/private_session_bus.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::runMainLoopUntil;

constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// A method of org.freedesktop.DBus.Properties on the service, called from outside through the
// bus; the reply, or null with `error` set.
GVariant* callProperties(GDBusConnection* bus, const char* method, GVariant* args,
                         std::string& error) {
  GVariant* reply = nullptr;
  bool done = false;
  struct Call {
    GVariant** reply;
    bool* done;
    std::string* error;
  } call{&reply, &done, &error};
  g_dbus_connection_call(
      bus, MprisService::kBusName, MprisService::kObjectPath, "org.freedesktop.DBus.Properties",
      method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* failure = nullptr;
        *call->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (failure) {
          *call->error = failure->message;
          g_error_free(failure);
        }
        *call->done = true;
      },
      &call);
  if (!runMainLoopUntil([&] { return done; }, 90s)) error = "no reply";
  return reply;
}

double busVolume(GDBusConnection* bus) {
  std::string error;
  GVariant* reply = callProperties(bus, "Get", g_variant_new("(ss)", kPlayer, "Volume"), error);
  if (!reply) {
    ADD_FAILURE() << "Get Volume: " << error;
    return -1;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const double volume = g_variant_get_double(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return volume;
}

TEST(MprisServiceITest, AVolumeSetOnTheBusReachesPlaybackOnceWithinRange) {
  testing::PrivateSessionBus bus;
  ASSERT_NE(bus.connection(), nullptr) << bus.diagnostics();

  MprisService service({});
  std::vector<double> commanded;
  MediaCommands commands;
  // Far more commands than one set should give mean the service is caught in a loop; leaving
  // the bus ends it, so the test fails instead of hanging.
  commands.setVolume = [&](double volume) {
    commanded.push_back(volume);
    if (commanded.size() > 20) service.stop();
  };
  bool started = false;
  async::spawn(
      [](MprisService& service, MediaCommands commands, bool& started) -> async::Task<void> {
        co_await service.start(std::move(commands));
        started = true;
      }(service, commands, started),
      [](std::exception_ptr) {});
  ASSERT_TRUE(runMainLoopUntil([&] { return started; }, 90s)) << "the service did not start";
  MediaControlState state;
  state.volume = 0.8;
  service.show(state);

  struct Case {
    double asked;
    double taken;
  };
  // Values outside 0 to 1 are taken as the nearest end; the bus then shows that value.
  for (const Case& c : {Case{0.5, 0.5}, Case{2.0, 1.0}, Case{-0.25, 0.0}}) {
    SCOPED_TRACE(c.asked);
    commanded.clear();
    std::string error;
    GVariant* reply = callProperties(
        bus.connection(), "Set",
        g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_double(c.asked)), error);
    ASSERT_NE(reply, nullptr) << error;
    g_variant_unref(reply);
    EXPECT_EQ(commanded, std::vector<double>{c.taken});
    EXPECT_EQ(busVolume(bus.connection()), c.taken);
  }
}

}  // namespace
}  // namespace tavirel
