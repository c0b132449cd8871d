// The HLS archive's playlist reading, run for real: the archive's own HTTP client fetches the
// playlists and everything they name from a server inside this process. Every connection goes
// through a proxy here that hands it to that server, so no address a playlist names, host or
// IP, ever leaves the process.
//
// Input: the first playlist, a NUL byte, and the playlist served for every other .m3u8 address
// (twice each, so a reload sees it again; the first playlist alone when there is no NUL). Keys
// are 16 bytes, everything else 4096. The capture must end, with success or one of the
// program's typed failures, leave no partial download behind, and its local playlist may name
// only downloaded files, in the forms the encoder is given.
#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/network/http_client.h"
#include "app/recording/hls_archive.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSegmentBytes = 4096;
constexpr std::size_t kKeyBytes = 16;

struct Served {
  std::string first;
  std::string media;
  std::map<std::string, int> requests;
};

Served served;

void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
  const std::string name = path;
  const int count = ++served.requests[name];
  std::string body;
  if (name == "/start.m3u8" || g_str_has_suffix(name.c_str(), ".m3u8")) {
    const bool first = name == "/start.m3u8";
    if (count > (first ? 1 : 2)) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    body = first ? served.first : served.media;
  } else if (name.find("key") != std::string::npos) {
    body.assign(kKeyBytes, 'k');
  } else {
    body.assign(kSegmentBytes, 's');
  }
  soup_server_message_set_status(message, 200, nullptr);
  // Ranges of this body are cut out by the server itself.
  soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                   body.data(), body.size());
}

// One proxied connection: the CONNECT request is answered, then the server takes the stream.
struct Tunnel {
  GSocketConnection* connection;
  SoupServer* server;
  std::string head;
  char buffer[1024];
};

void dropTunnel(Tunnel* tunnel) {
  g_object_unref(tunnel->connection);
  delete tunnel;
}

void readHead(Tunnel* tunnel);

void onReplied(GObject* source, GAsyncResult* result, gpointer data) {
  auto* tunnel = static_cast<Tunnel*>(data);
  if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
    GSocketAddress* local = g_socket_connection_get_local_address(tunnel->connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(tunnel->connection, nullptr);
    if (local && remote) {
      soup_server_accept_iostream(tunnel->server, G_IO_STREAM(tunnel->connection), local, remote,
                                  nullptr);
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }
  dropTunnel(tunnel);
}

void onHeadRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* tunnel = static_cast<Tunnel*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (n <= 0 || tunnel->head.size() > 16384) {
    dropTunnel(tunnel);
    return;
  }
  tunnel->head.append(tunnel->buffer, static_cast<std::size_t>(n));
  // The client says nothing more until it has the answer, so nothing follows the head.
  if (tunnel->head.find("\r\n\r\n") == std::string::npos) {
    readHead(tunnel);
    return;
  }
  static constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(tunnel->connection)),
                                  kEstablished.data(), kEstablished.size(), G_PRIORITY_DEFAULT,
                                  nullptr, onReplied, tunnel);
}

void readHead(Tunnel* tunnel) {
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(tunnel->connection)),
                            tunnel->buffer, sizeof tunnel->buffer, G_PRIORITY_DEFAULT, nullptr,
                            onHeadRead, tunnel);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer server) {
  auto* tunnel = new Tunnel{
      G_SOCKET_CONNECTION(g_object_ref(connection)), static_cast<SoupServer*>(server), {}, {}};
  readHead(tunnel);
  return TRUE;
}

// The server, the proxy in front of it and the client that goes through it, made once.
struct Loopback {
  GLibClock clock;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  GSocketService* proxy = g_socket_service_new();
  std::unique_ptr<HttpClient> client;

  Loopback() {
    soup_server_add_handler(server, nullptr, answer, nullptr, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(proxy), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
      std::abort();
    }
    const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(proxy, "incoming", G_CALLBACK(onIncoming), server);
    g_socket_service_start(proxy);
    client = std::make_unique<HttpClient>(
        clock,
        HttpClientOptions{.connectionTimeout = std::chrono::seconds(5),
                          .proxy = HttpProxy::parse("http://127.0.0.1:" + std::to_string(port))});
  }
};

// In memory where there is a tmpfs; the last capture's files go when the run ends (the path
// is never destroyed, so it is still there when the exit handler runs).
const fs::path& cacheDirectory() {
  static const fs::path* directory = [] {
    auto* made =
        new fs::path((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                     ("tavirel-fuzz-hls-" + std::to_string(::getpid())));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(cacheDirectory(), ignored);
    });
    return made;
  }();
  return *directory;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool isPlainDecimal(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return !text.empty() && text != "." && digits(whole) && digits(fraction);
}

bool isIv(std::string_view iv) {
  return iv.size() >= 3 && iv.size() <= 34 && (iv.starts_with("0x") || iv.starts_with("0X")) &&
         iv.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

// A file of the cache that the local playlist may name: "asset-N.<extension>", present.
void expectAsset(const fs::path& directory, std::string_view name, std::string_view extension,
                 std::optional<std::uintmax_t> size = {}) {
  FUZZ_EXPECT(name.starts_with("asset-") && name.ends_with(std::string(".") += extension));
  const fs::path file = directory / std::string(name);
  FUZZ_EXPECT(fs::is_regular_file(file));
  if (size) FUZZ_EXPECT(fs::file_size(file) == *size);
}

// The local playlist in the forms the archive writes, naming only files it downloaded.
void checkLocalPlaylist(const HlsArchive& archive) {
  const fs::path directory = archive.cacheDirectory();
  if (!fs::exists(directory)) {
    FUZZ_EXPECT(archive.segmentCount() == 0);
    return;
  }
  for (const auto& entry : fs::directory_iterator(directory)) {
    FUZZ_EXPECT(entry.path().extension() != ".part");
  }
  if (!fs::exists(archive.playlistPath())) {
    FUZZ_EXPECT(archive.segmentCount() == 0);
    return;
  }
  std::ifstream in(archive.playlistPath(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FUZZ_EXPECT(text.find('\r') == std::string::npos);
  const std::vector<std::string> lines = linesOf(text);
  FUZZ_EXPECT(lines.size() >= 5);
  FUZZ_EXPECT(lines[0] == "#EXTM3U" && lines[1] == "#EXT-X-VERSION:7");
  FUZZ_EXPECT(lines[2] == "#EXT-X-TARGETDURATION:" + std::to_string(archive.targetDuration()));
  FUZZ_EXPECT(lines[3] == "#EXT-X-MEDIA-SEQUENCE:0" && lines.back() == "#EXT-X-ENDLIST");
  int segments = 0;
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line == "#EXT-X-DISCONTINUITY" || line == "#EXT-X-KEY:METHOD=NONE") continue;
    if (line.starts_with("#EXT-X-KEY:METHOD=AES-128,URI=\"")) {
      const std::string_view rest = line.substr(31);
      const std::size_t quote = rest.find('"');
      FUZZ_EXPECT(quote != std::string_view::npos);
      expectAsset(directory, rest.substr(0, quote), "key", kKeyBytes);
      FUZZ_EXPECT(rest.substr(quote).starts_with("\",IV=") && isIv(rest.substr(quote + 5)));
    } else if (line.starts_with("#EXT-X-MAP:URI=\"")) {
      FUZZ_EXPECT(line.ends_with("\""));
      expectAsset(directory, line.substr(16, line.size() - 17), "mp4");
    } else if (line.starts_with("#EXTINF:")) {
      FUZZ_EXPECT(line.ends_with(","));
      const std::string_view duration = line.substr(8, line.size() - 9);
      FUZZ_EXPECT(isPlainDecimal(duration));
      FUZZ_EXPECT(std::ceil(g_ascii_strtod(std::string(duration).c_str(), nullptr)) <=
                  static_cast<double>(archive.targetDuration()));
      ++segments;
      FUZZ_EXPECT(i + 2 < lines.size());
      const std::string_view file = lines[++i];
      FUZZ_EXPECT(file.ends_with(".ts") || file.ends_with(".m4s"));
      expectAsset(directory, file, file.ends_with(".ts") ? "ts" : "m4s");
    } else {
      std::fprintf(stderr, "unexpected local playlist line: %s\n", lines[i].c_str());
      FUZZ_EXPECT(false);
    }
  }
  FUZZ_EXPECT(segments == archive.segmentCount());
}

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

async::Task<void> capture(HlsArchive& archive, std::string url, Outcome& outcome) {
  try {
    HttpResponse response = co_await archive.fetch(url);
    co_await archive.run(url, std::move(response));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  static Loopback* loopback = new Loopback();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  served = Served{input.substr(0, split),
                  split == std::string::npos ? input.substr(0, split) : input.substr(split + 1),
                  {}};

  const fs::path directory = cacheDirectory();
  fs::remove_all(directory);
  // Bounded work: a few hundred checks and a small download cap end long captures early.
  int checks = 0;
  HlsArchive archive(
      *loopback->client, loopback->clock, directory, [&] { return ++checks > 600; },
      [](std::int64_t) {}, HlsArchiveOptions{.maxBytes = 40 * 1024});
  archive.interrupt();  // no waiting between reloads
  Outcome outcome;
  async::spawn(capture(archive, "http://radio.example/start.m3u8", outcome));
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);

  if (outcome.error) {
    try {
      std::rethrow_exception(outcome.error);
    } catch (const Error& error) {
      // For looking at single inputs: how the capture ended.
      if (std::getenv("TAVIREL_FUZZ_VERBOSE")) std::fprintf(stderr, "capture: %s\n", error.what());
    }
  }
  checkLocalPlaylist(archive);
  return 0;
}
