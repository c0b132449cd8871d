// tavirel-devcloud: the local demo cloud, so the program can be run and tried without the
// internet.
//
//   tavirel-devcloud --data DIR [--port N] [--host 127.0.0.1] [--quick] [--stations N]
//                    [--port-file FILE] [--quiet]
#include <glib-unix.h>
#include <glib.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/async/clock.h"
#include "tools/devcloud/server.h"

namespace {

constexpr const char* kUsage =
    "Usage: tavirel-devcloud --data DIR [--port N] [--host 127.0.0.1] [--quick]\n"
    "                        [--stations N] [--port-file FILE] [--quiet]\n"
    "\n"
    "Serves a demo station catalogue, logos, live streams and an IP lookup on 127.0.0.1.\n"
    "  --data DIR        folder for the generated audio, logos and catalogue (made if missing)\n"
    "  --port N          port to listen on; 0 (the default) picks a free one\n"
    "  --host ADDRESS    only 127.0.0.1 is accepted\n"
    "  --quick           a few seconds of audio instead of minutes (for tests)\n"
    "  --stations N      number of catalogue stations (default 3000)\n"
    "  --port-file FILE  write the port there once the server answers\n"
    "  --quiet           no request log on stderr\n";

std::optional<long> number(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "tavirel-devcloud: %s\n\n%s", text.c_str(), kUsage);
  return 2;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using tavirel::devcloud::DevCloudOptions;
  DevCloudOptions options;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--quiet") {
      options.logRequests = false;
    } else if (arg == "--data" || arg == "--host" || arg == "--port-file" || arg == "--port" ||
               arg == "--stations") {
      auto text = value();
      if (!text) return usageError(std::string(arg) + " needs a value");
      if (arg == "--data") {
        options.dataDir = *text;
      } else if (arg == "--host") {
        options.host = *text;
      } else if (arg == "--port-file") {
        portFile = *text;
      } else if (arg == "--port") {
        auto port = number(*text, 0, 65535);
        if (!port) return usageError("--port must be a number within 0 and 65535");
        options.port = static_cast<std::uint16_t>(*port);
      } else {
        auto count = number(*text, 1, 100000);
        if (!count) return usageError("--stations must be a number within 1 and 100000");
        options.stationCount = static_cast<int>(*count);
      }
    } else {
      return usageError("unknown argument " + std::string(arg));
    }
  }
  if (options.dataDir.empty()) return usageError("--data DIR is required");
  // A listener that goes away mid-write must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    tavirel::GLibClock clock;
    tavirel::devcloud::DevCloud cloud(clock, options);
    if (!portFile.empty()) {
      const std::string part = portFile + ".part";
      std::ofstream(part) << cloud.port() << "\n";
      if (std::rename(part.c_str(), portFile.c_str()) != 0) {
        throw std::runtime_error("Cannot write the port file " + portFile);
      }
    }
    std::printf("Tavirel demo cloud on %s (data in %s)\n", cloud.origin().c_str(),
                options.dataDir.c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint onInt = g_unix_signal_add(SIGINT, quit, loop);
    const guint onTerm = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(onInt);
    g_source_remove(onTerm);
    g_main_loop_unref(loop);
    std::fprintf(stderr, "tavirel-devcloud: stopped\n");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tavirel-devcloud: %s\n", failure.what());
    return 1;
  }
  return 0;
}
