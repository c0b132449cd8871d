/*
 * Runs the demo cloud's HTTP server on libsoup and routes requests to the API, the logos, the
 * streams and the IP lookup. The constructor prepares the data, opens the port and registers two
 * callbacks. A request first passes onEarlyRequest, which judges its headers and may refuse its
 * body; otherwise onRequest calls handle, which picks a branch by path, sends the answer and
 * returns the status for the log. Catalogue, accounts, media and streams sit in Data and are
 * shared between requests, so they must exist before the first callback runs.
 */
#include "tools/devcloud/server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <unistd.h>
#include <cstdio>
#include <stdexcept>

#include "app/model/station.h"
#include "tools/devcloud/accounts.h"
#include "tools/devcloud/api_routes.h"
#include "tools/devcloud/catalogue.h"
#include "tools/devcloud/catalogue_data.h"
#include "tools/devcloud/china_calendar.h"
#include "tools/devcloud/live_streams.h"
#include "tools/devcloud/media.h"

namespace tavirel::devcloud {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr int kMaxStations = 100000;

// libsoup copies the body, so callers may pass a temporary, as sendJson does with its dump.
void sendBytes(SoupServerMessage* message, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void sendJson(SoupServerMessage* message, int status, const ordered_json& body) {
  sendBytes(message, status, "application/json; charset=utf-8", body.dump());
}

std::string header(SoupServerMessage* message, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
  return value ? value : "";
}

// The IP lookup answer with the fields asked for ("fields=a,b"), or all of them.
ordered_json ipLookupAnswer(GHashTable* query) {
  ordered_json all = ordered_json::object();
  all["success"] = true;
  all["country_code"] = DemoPlace::kCountryCode;
  all["city"] = DemoPlace::kCity;
  all["latitude"] = DemoPlace::kLatitude;
  all["longitude"] = DemoPlace::kLongitude;
  const char* fields =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "fields")) : nullptr;
  if (!fields) return all;
  ordered_json chosen = ordered_json::object();
  // The answer follows the order asked for and skips unknown names: "fields=city,foo" gives the
  // city alone. Beyond 32 names the last piece holds the remaining text, commas included, and
  // matches nothing.
  gchar** names = g_strsplit(fields, ",", 32);
  for (gchar** name = names; *name; ++name) {
    if (all.contains(*name)) chosen[*name] = all[*name];
  }
  g_strfreev(names);
  return chosen;
}

}  // namespace

// Members are destroyed in reverse order, so streams, which is built from media, goes before it.
// The pointers stay null until the constructor fills them.
struct DevCloud::Data {
  DemoMedia media;
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<LiveStreams> streams;
};

// Options are checked before the data folder is touched. The destructor does not run when a step
// here throws, so the server, a plain pointer, is released by hand if listening fails, while data_
// cleans up after itself.
DevCloud::DevCloud(Clock& clock, DevCloudOptions options)
    : options_(std::move(options)), data_(std::make_unique<Data>()) {
  if (options_.host != "127.0.0.1") {
    throw std::invalid_argument("The demo cloud listens on 127.0.0.1 only, not " + options_.host);
  }
  if (options_.stationCount < 1 || options_.stationCount > kMaxStations) {
    throw std::invalid_argument("The station count must be within 1 and " +
                                std::to_string(kMaxStations));
  }
  if (options_.dataDir.empty()) throw std::invalid_argument("A data folder is needed");
  if (options_.release) checkDemoRelease(*options_.release);
  ChinaCalendar::official();  // read now: a broken calendar stops the start, not a request
  fs::create_directories(options_.dataDir);
  data_->media = prepareMedia({options_.dataDir, options_.quick, options_.ffmpeg});

  // Built under a private name, opened, and only then moved into place: another instance on
  // the same folder never sees a half-written file, and this one keeps its own even when
  // another replaces it.
  const fs::path database = options_.dataDir / "catalogue.sqlite";
  const fs::path building = database.string() + ".part-" + std::to_string(getpid());
  Catalogue::build(building, generateStations(options_.stationCount));
  data_->catalogue = std::make_unique<Catalogue>(building);
  fs::rename(building, database);
  // Accounts are not rebuilt: their own file keeps them from one start to the next.
  data_->accounts = std::make_unique<Accounts>(options_.dataDir / "accounts.sqlite");

  // The trailing space asks libsoup to append its own name and version.
  server_ = soup_server_new("server-header", "tavirel-devcloud ", nullptr);
  GSocketAddress* address =
      g_inet_socket_address_new_from_string(options_.host.c_str(), options_.port);
  GError* error = nullptr;
  const bool listening =
      soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(server_);
    throw std::runtime_error("Cannot listen on " + options_.host + ":" +
                             std::to_string(options_.port) + ": " + text);
  }
  // Port 0 lets the system choose, so the real number is read back from the single listener. This
  // has to precede the first use of origin(), which builds on port_.
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // The catalogue is built before the port is known, so its stream addresses are filled in now.
  // Their paths must match the names handleStream compares.
  data_->catalogue->setStreamUrls({{"mp3", origin() + "/streams/tones.mp3"},
                                   {"aac", origin() + "/streams/tones.aac"},
                                   {"hls", origin() + "/streams/live.m3u8"}});
  data_->streams = std::make_unique<LiveStreams>(clock, data_->media);
  // Registered last, when what the callbacks use is in place; the null path covers the whole
  // server. The early handler runs once the headers are in, the other after the body, and a status
  // set by the first keeps the second from running.
  soup_server_add_early_handler(server_, nullptr, &DevCloud::onEarlyRequest, this, nullptr);
  soup_server_add_handler(server_, nullptr, &DevCloud::onRequest, this, nullptr);
}

// The order matters: with the handler gone, no new request can reach the streams once they are
// null, and they end while the server behind their connections still exists. Then the connections
// are closed and the server is released.
DevCloud::~DevCloud() {
  soup_server_remove_handler(server_, nullptr);
  data_->streams.reset();
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string DevCloud::origin() const {
  return "http://" + options_.host + ":" + std::to_string(port_);
}

LiveStreams& DevCloud::streams() {
  return *data_->streams;
}

void DevCloud::log(SoupServerMessage* message, int status, const std::string& note) const {
  if (!options_.logRequests) return;
  GUri* uri = soup_server_message_get_uri(message);
  // Null when the address has no query, so the question mark depends on it: an IP lookup logs as
  // "devcloud: GET /?fields=city -> 200".
  const char* query = g_uri_get_query(uri);
  std::fprintf(stderr, "devcloud: %s %s%s%s -> %d%s%s\n", soup_server_message_get_method(message),
               g_uri_get_path(uri), query ? "?" : "", query ? query : "", status,
               note.empty() ? "" : " ", note.c_str());
}

void DevCloud::onEarlyRequest(SoupServer*, SoupServerMessage* message, const char* path,
                              GHashTable*, gpointer self) {
  // Bodies are bounded before they are read: a declared length above the limit, or a body
  // without one, is refused at once.
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // A request without a body has the encoding NONE and passes. A chunked body has no length to
  // compare and gets 411. A declared length equal to the limit is still accepted.
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  const std::size_t limit = maxRequestBodyBytes(path);
  int status = 0;
  std::string text;
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::size_t>(soup_message_headers_get_content_length(headers)) > limit) {
    status = 413;
    text = "Request bodies here are limited to " + std::to_string(limit) + " bytes";
  } else if (encoding != SOUP_ENCODING_CONTENT_LENGTH && encoding != SOUP_ENCODING_NONE) {
    status = 411;
    text = "Request bodies need a Content-Length";
  }
  // With no status set, libsoup reads the body and goes on to onRequest. A refused request does
  // not get there, so it is logged here.
  if (status == 0) return;
  sendJson(message, status, errorEnvelope(text, "body_too_large"));
  static_cast<DevCloud*>(self)->log(message, status, "(body refused)");
}

void DevCloud::onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                         GHashTable* query, gpointer self) {
  auto* me = static_cast<DevCloud*>(self);
  // Stays 500 for the log when handle throws. Exceptions are caught below because they must not
  // unwind through the C code that made this call.
  int status = 500;
  std::string note;
  try {
    status = me->handle(message, path, query);
  } catch (const std::exception& failure) {
    sendJson(message, 500, errorEnvelope(failure.what(), "internal"));
    note = failure.what();
  }
  if (std::string(path).rfind("/api/", 0) == 0) {
    const std::string os = header(message, "X-Client-OS");
    // The client identity is only noted: the demo serves every client alike.
    note = os.empty() ? "(no X-Client-OS)"
                      : "client=" + os + "/" + header(message, "X-Client-Version");
  }
  me->log(message, status, note);
}

int DevCloud::handle(SoupServerMessage* message, const std::string& path, GHashTable* query) {
  const std::string method = soup_server_message_get_method(message);
  if (path == "/") {
    if (method != "GET" && method != "HEAD") {
      sendJson(message, 405, errorEnvelope("Use GET", "method_not_allowed"));
      return 405;
    }
    sendJson(message, 200, ipLookupAnswer(query));
    return 200;
  }

  static const std::string kApi = "/api/v1/";
  if (path.rfind(kApi, 0) == 0) {
    ApiRequest request;
    request.method = method;
    request.path = path.substr(kApi.size());
    if (query) {
      GHashTableIter iter;
      gpointer key, value;
      g_hash_table_iter_init(&iter, query);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        request.query[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
      }
    }
    // Flattening joins the body into one block that has to be released here. An empty body may
    // give a null pointer, so an empty string takes its place.
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    request.body.assign(data ? data : "", size);
    g_bytes_unref(body);
    request.authorization = header(message, "Authorization");
    ApiAnswer answer = answerApi({*data_->catalogue, *data_->accounts, options_.release}, request);
    sendJson(message, answer.status, answer.body);
    return answer.status;
  }

  static const std::string kLogos = "/station-logos/";
  if (path.rfind(kLogos, 0) == 0) {
    const std::string logo = path.substr(kLogos.size());
    // The name is checked, then looked up in the map loaded at start, so no file is opened.
    // Malformed and unknown names share one 404.
    auto found =
        validStationLogoPath(logo) ? data_->media.logos.find(logo) : data_->media.logos.end();
    if (found == data_->media.logos.end()) {
      sendJson(message, 404, errorEnvelope("No such logo", "not_found"));
      return 404;
    }
    sendBytes(message, 200, "image/png", found->second);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                                 "public, max-age=86400");
    return 200;
  }

  static const std::string kStreams = "/streams/";
  if (path.rfind(kStreams, 0) == 0) return handleStream(message, path.substr(kStreams.size()));

  sendJson(message, 404, errorEnvelope("Nothing here: " + path, "not_found"));
  return 404;
}

int DevCloud::handleStream(SoupServerMessage* message, const std::string& name) {
  const std::string method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") {
    sendJson(message, 405, errorEnvelope("Use GET", "method_not_allowed"));
    return 405;
  }
  SoupMessageHeaders* responseHeaders = soup_server_message_get_response_headers(message);
  if (name == "live.m3u8") {
    sendBytes(message, 200, "application/vnd.apple.mpegurl", data_->streams->hlsPlaylist());
    // The live playlist changes over time, so clients have to check back before using a stored
    // copy.
    soup_message_headers_replace(responseHeaders, "Cache-Control", "no-cache");
    return 200;
  }
  // "hls/12.ts" has 9 characters; without the 4 in front and the 3 behind, "12" is left. More than
  // 7 guarantees at least one digit position, since stoll throws on an empty string.
  if (name.rfind("hls/", 0) == 0 && name.size() > 7 && name.ends_with(".ts")) {
    const std::string digits = name.substr(4, name.size() - 7);
    // Fifteen digits fit into a long long, so stoll cannot overflow.
    const bool numeric =
        digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string::npos;
    const std::string* segment = numeric ? data_->streams->hlsSegment(std::stoll(digits)) : nullptr;
    if (!segment) {
      sendJson(message, 404, errorEnvelope("Segment not available", "not_found"));
      return 404;
    }
    sendBytes(message, 200, "video/mp2t", *segment);
    return 200;
  }
  const bool mp3 = name == "tones.mp3";
  if (!mp3 && name != "tones.aac") {
    sendJson(message, 404, errorEnvelope("No such stream", "not_found"));
    return 404;
  }
  // Answered before the streams are involved, so a HEAD request starts no playback.
  if (method == "HEAD") {
    sendBytes(message, 200, mp3 ? "audio/mpeg" : "audio/aac", "");
    return 200;
  }
  // A client asks for metadata inside the audio by sending the value 1; the AAC stream does not
  // take this flag.
  const bool metadata = header(message, "Icy-MetaData") == "1";
  const bool served =
      mp3 ? data_->streams->serveMp3(message, metadata) : data_->streams->serveAac(message);
  if (!served) {
    sendJson(message, 503, errorEnvelope("Too many listeners", "busy"));
    return 503;
  }
  return 200;
}

}  // namespace tavirel::devcloud
