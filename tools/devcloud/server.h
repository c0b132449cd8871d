// The local demo cloud: one HTTP server on 127.0.0.1 with the catalogue, account and update
// API under "/api/v1/", station logos under "/station-logos/", three live demo streams under
// "/streams/" and an IP-lookup answer at "/". It runs on the default main context.
//
//   GLibClock clock;
//   DevCloud cloud(clock, {.dataDir = dir, .port = 0});
//   // cloud.origin() is "http://127.0.0.1:<port>"
#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/async/clock.h"
#include "tools/devcloud/api_routes.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tavirel::devcloud {

struct DevCloudOptions {
  std::filesystem::path dataDir;   // generated media, the catalogue and the account database
  std::string host = "127.0.0.1";  // the only address served
  std::uint16_t port = 0;          // 0: any free port
  bool quick = false;              // seconds of audio instead of minutes
  int stationCount = 3000;
  std::string ffmpeg = "ffmpeg";
  bool logRequests = true;  // one line per request on stderr, never bodies or credentials
  std::optional<DemoRelease> release = std::nullopt;  // announced by the update check
};

// Where the IP lookup places every listener.
struct DemoPlace {
  static constexpr const char* kCountryCode = "DE";
  static constexpr const char* kCity = "Berlin";
  static constexpr double kLatitude = 52.52;
  static constexpr double kLongitude = 13.405;
};

class LiveStreams;

class DevCloud {
 public:
  // Makes (or reuses) the data, builds the catalogue and starts listening. Fails with
  // std::invalid_argument for options it refuses and std::runtime_error otherwise.
  DevCloud(Clock& clock, DevCloudOptions options);
  ~DevCloud();
  DevCloud(const DevCloud&) = delete;
  DevCloud& operator=(const DevCloud&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;
  LiveStreams& streams();

 private:
  struct Data;
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self);
  static void onEarlyRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                             gpointer self);
  // Returns the status for the log line.
  int handle(SoupServerMessage* message, const std::string& path, GHashTable* query);
  int handleStream(SoupServerMessage* message, const std::string& name);
  void log(SoupServerMessage* message, int status, const std::string& note) const;

  DevCloudOptions options_;
  std::unique_ptr<Data> data_;
  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace tavirel::devcloud
