// tavirel-devcloud: the local demo cloud, so the program can be run and tried without the
// internet.
//
//   tavirel-devcloud --data DIR [--port N] [--host 127.0.0.1] [--quick] [--stations N]
//                    [--port-file FILE] [--quiet] [--release VERSION [--release-notes TEXT]
//                    [--release-url URL]]
#include <glib-unix.h>
#include <glib.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    "                        [--release VERSION [--release-notes TEXT] [--release-url URL]]\n"
    "\n"
    "Serves a demo station catalogue, accounts with their synchronised state, logos, live\n"
    "streams, the China workday calendar, an update check and an IP lookup on 127.0.0.1.\n"
    "  --data DIR        folder for the generated audio, logos, catalogue and accounts (made\n"
    "                    if missing; accounts are kept there from one start to the next)\n"
    "  --port N          port to listen on; 0 (the default) picks a free one\n"
    "  --host ADDRESS    only 127.0.0.1 is accepted\n"
    "  --quick           a few seconds of audio instead of minutes (for tests)\n"
    "  --stations N      number of catalogue stations (default 3000)\n"
    "  --port-file FILE  write the port there once the server answers\n"
    "  --quiet           no request log on stderr\n"
    "  --release VERSION the update check announces this release (e.g. 1.7.0); without it,\n"
    "                    the environment variable TAVIREL_DEVCLOUD_RELEASE is used if set\n"
    "  --release-notes TEXT   its release notes\n"
    "  --release-url URL      its download page, https only\n";

constexpr const char* kReleaseVariable = "TAVIREL_DEVCLOUD_RELEASE";

// Reads a whole decimal number within low and high. from_chars skips no blanks and takes no plus
// sign, overflow is reported as an error, and the end check turns away text such as "80x".
std::optional<long> number(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// Returns 2 for main to pass on, which tells a wrong command line from a failure while running, 1.
int usageError(const std::string& text) {
  std::fprintf(stderr, "tavirel-devcloud: %s\n\n%s", text.c_str(), kUsage);
  return 2;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // Keeps the source alive, so main can still remove it by its id after the loop ends.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using tavirel::devcloud::DevCloudOptions;
  DevCloudOptions options;
  std::string portFile;
  std::optional<std::string> releaseVersion, releaseNotes, releaseUrl;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i past the value so that the loop does not read it as an option. The next argument is
    // taken as it stands, even if it begins with dashes.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      // Ends at once, so arguments after --help are not checked.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--quiet") {
      options.logRequests = false;
    } else if (arg == "--data" || arg == "--host" || arg == "--port-file" || arg == "--port" ||
               arg == "--stations" || arg == "--release" || arg == "--release-notes" ||
               arg == "--release-url") {
      auto text = value();
      if (!text) return usageError(std::string(arg) + " needs a value");
      if (arg == "--release") {
        releaseVersion = *text;
      } else if (arg == "--release-notes") {
        releaseNotes = *text;
      } else if (arg == "--release-url") {
        releaseUrl = *text;
      } else if (arg == "--data") {
        options.dataDir = *text;
      } else if (arg == "--host") {
        options.host = *text;
      } else if (arg == "--port-file") {
        portFile = *text;
      } else if (arg == "--port") {
        auto port = number(*text, 0, 65535);
        if (!port) return usageError("--port must be a number within 0 and 65535");
        // The range check above makes this narrowing lossless.
        options.port = static_cast<std::uint16_t>(*port);
      } else {
        // Only --stations is left here. An option added to the list above needs its own branch
        // before this one, or its value would be read as a station count.
        auto count = number(*text, 1, 100000);
        if (!count) return usageError("--stations must be a number within 1 and 100000");
        options.stationCount = static_cast<int>(*count);
      }
    } else {
      return usageError("unknown argument " + std::string(arg));
    }
  }
  if (options.dataDir.empty()) return usageError("--data DIR is required");
  // The command line wins over the environment, and an empty variable counts as unset. A release
  // from the environment also lets --release-notes and --release-url through.
  if (!releaseVersion) {
    const char* fromEnvironment = std::getenv(kReleaseVariable);
    if (fromEnvironment && *fromEnvironment) releaseVersion = fromEnvironment;
  }
  if (releaseVersion) {
    // Notes left out get a fixed sentence, and a URL left out is built to end in the version.
    options.release = tavirel::devcloud::DemoRelease{
        *releaseVersion, releaseNotes.value_or("A demo release announced by the local demo cloud."),
        releaseUrl.value_or("https://tavirel.example/download/" + *releaseVersion)};
  } else if (releaseNotes || releaseUrl) {
    // Without a release the two texts would have no place in the options, so they are refused
    // rather than dropped silently.
    return usageError("--release-notes and --release-url need --release VERSION");
  }
  // A listener that goes away mid-write must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    // Declared before cloud, which is given the clock, and therefore destroyed after it.
    tavirel::GLibClock clock;
    tavirel::devcloud::DevCloud cloud(clock, options);
    if (!portFile.empty()) {
      // Written under another name and then renamed, so a process waiting for the file never sees
      // it without its port. The temporary stream closes at the end of its statement, before the
      // rename. The port comes from cloud, since --port 0 leaves the choice open until then.
      const std::string part = portFile + ".part";
      std::ofstream(part) << cloud.port() << "\n";
      if (std::rename(part.c_str(), portFile.c_str()) != 0) {
        throw std::runtime_error("Cannot write the port file " + portFile);
      }
    }
    std::printf("Tavirel demo cloud on %s (data in %s)\n", cloud.origin().c_str(),
                options.dataDir.c_str());
    if (options.release) {
      std::printf("Announcing release %s at %s\n", options.release->version.c_str(),
                  options.release->url.c_str());
    }
    // Output to a pipe or file is buffered in full, so without the flush these lines could stay
    // unseen while the loop runs.
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GLib calls quit from the main loop and not inside the signal handler, where g_main_loop_quit
    // would not be allowed.
    const guint onInt = g_unix_signal_add(SIGINT, quit, loop);
    const guint onTerm = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    // Both sources hold a plain pointer to loop, so they go before it is released.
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
