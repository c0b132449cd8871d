/*
 * Produces real HLS streams with ffmpeg, which must be on the PATH, and offers them to tests as
 * data, playlists and server routes. make() encodes a short tone into a temporary directory, reads
 * all the files into memory and deletes the directory; parsePlaylist then splits the playlist into
 * header lines and segments. hlsMedia keeps one result per kind for the life of the process. From
 * it, hlsWindow composes playlists over part of the segments and serveHls publishes the files,
 * while hlsDecodeErrors has ffmpeg play a playlist to see whether it decodes.
 */
#include "tests/support/hls_media.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tavirel::testing {

namespace {

namespace fs = std::filesystem;

// Arbitrary bytes, not text, so a key read as a string would show.
constexpr char kKey[] = "\x3a\x91\x07\xc4\x5e\x00\xbb\x12\xf0\x6d\x29\x84\xe7\x40\x1c\x9f";
constexpr char kIv[] = "0x000102030405060708090a0b0c0d0e0f";

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ffmpeg's error output; `ok` tells whether it exited with status 0.
std::string runFfmpeg(const std::vector<std::string>& arguments, bool& ok) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which must stay unchanged until the process
  // has ended. The cast is needed only because g_spawn_sync takes non-const pointers.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar* errors = nullptr;
  gint status = 0;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, nullptr, &errors, &status, nullptr);
  // When ffmpeg cannot be started at all, `errors` stays null; the text is then empty and only
  // `ok` shows the failure.
  const std::string text = errors ? errors : "";
  g_free(errors);
  ok = ran && g_spawn_check_wait_status(status, nullptr);
  return text;
}

// The text after the first ":" of a tag line.
std::string tagValue(const std::string& line) {
  return line.substr(line.find(':') + 1);
}

// In a playlist the tags describing a segment come before its URI, so they are collected in `next`
// and stored when the URI line arrives. The duration stays text: "#EXTINF:2.005333," gives
// "2.005333", which hlsWindow can write back without rounding.
void parsePlaylist(HlsMedia& media) {
  std::istringstream lines(media.playlist);
  std::string line;
  HlsSegment next;
  while (std::getline(lines, line)) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      const std::string value = tagValue(line);
      next.duration = value.substr(0, value.find(','));
    } else if (line.rfind("#EXT-X-BYTERANGE:", 0) == 0) {
      next.byteRange = tagValue(line);
    } else if (!line.empty() && line[0] != '#') {
      next.uri = line;
      media.segments.push_back(std::move(next));
      // Starts afresh, so that a byte range cannot carry over to the following segment.
      next = {};
    } else if (media.segments.empty() && next.duration.empty() &&
               (line.rfind("#EXT-X-VERSION:", 0) == 0 || line.rfind("#EXT-X-KEY:", 0) == 0 ||
                line.rfind("#EXT-X-MAP:", 0) == 0 ||
                line.rfind("#EXT-X-TARGETDURATION:", 0) == 0)) {
      // Only the listed tags from before the first segment are kept. The media sequence is left
      // out on purpose, because hlsWindow writes its own and a playlist must not have two.
      media.headerLines.push_back(line);
      if (line.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
        media.targetDuration = std::stoi(tagValue(line));
      }
    }
  }
}

HlsMedia make(HlsKind kind) {
  char* made = g_dir_make_tmp("tavirel-hls-XXXXXX", nullptr);
  if (!made) throw std::runtime_error("no temporary directory for the HLS test media");
  const fs::path root = made;
  g_free(made);
  // Removes the directory also when ffmpeg fails.
  const std::shared_ptr<void> cleanup(nullptr, [root](void*) { fs::remove_all(root); });
  // ffmpeg's output gets its own directory because everything in it is later loaded as media; the
  // key info file stays outside, in `root`.
  const fs::path out = root / "out";
  fs::create_directory(out);

  // An 8 second tone cut at about 2 seconds gives roughly four segments, and a list size of 0
  // keeps them all in the playlist. The output path is added last, since ffmpeg applies options to
  // the file named after them.
  std::vector<std::string> arguments = {"ffmpeg",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:duration=8",
                                        "-c:a",
                                        "aac",
                                        "-b:a",
                                        "64k",
                                        "-f",
                                        "hls",
                                        "-hls_time",
                                        "2",
                                        "-hls_list_size",
                                        "0"};
  HlsMedia media;
  switch (kind) {
    case HlsKind::kClearTs:
      arguments.insert(arguments.end(), {"-hls_segment_type", "mpegts", "-hls_segment_filename",
                                         (out / "seg%d.ts").string()});
      break;
    case HlsKind::kAes128Ts: {
      // The length is given because the key contains a zero byte, at which a plain string
      // assignment would stop.
      media.key.assign(kKey, 16);
      media.iv = kIv;
      // The key lies beside the segments, so it is loaded and served like them. The temporary
      // stream closes at the end of the statement, so the file is complete before ffmpeg reads it.
      std::ofstream(out / "key.bin", std::ios::binary) << media.key;
      // Key URI, key file, IV without "0x".
      std::ofstream(root / "keyinfo") << "key.bin\n"
                                      << (out / "key.bin").string() << "\n"
                                      << (kIv + 2) << "\n";
      arguments.insert(arguments.end(), {"-hls_segment_type", "mpegts", "-hls_key_info_file",
                                         (root / "keyinfo").string(), "-hls_segment_filename",
                                         (out / "seg%d.ts").string()});
      break;
    }
    case HlsKind::kFmp4:
      arguments.insert(arguments.end(),
                       {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                        "-hls_segment_filename", (out / "seg%d.m4s").string()});
      break;
    // All segments share one file here, and the playlist tells them apart by byte range.
    case HlsKind::kByteRangeTs:
      arguments.insert(arguments.end(), {"-hls_segment_type", "mpegts", "-hls_flags", "single_file",
                                         "-hls_segment_filename", (out / "media.ts").string()});
      break;
  }
  arguments.push_back((out / "index.m3u8").string());
  bool ok = false;
  const std::string errors = runFfmpeg(arguments, ok);
  if (!ok) throw std::runtime_error("ffmpeg could not make the HLS test media: " + errors);

  media.playlist = slurp(out / "index.m3u8");
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name != "index.m3u8") media.files[name] = slurp(entry.path());
  }
  parsePlaylist(media);
  if (media.segments.empty()) throw std::runtime_error("ffmpeg wrote no HLS segments");
  return media;
}

// `line` with `prefix` inserted at the start of its URI attribute.
std::string prefixUriAttribute(std::string line, std::string_view prefix) {
  // The 5 is the length of `URI="`: with the prefix "a/", `URI="init.mp4"` becomes
  // `URI="a/init.mp4"`. Lines without the attribute come back unchanged.
  const std::size_t at = line.find("URI=\"");
  if (at != std::string::npos) line.insert(at + 5, prefix);
  return line;
}

}  // namespace

const HlsMedia& hlsMedia(HlsKind kind) {
  static std::map<HlsKind, HlsMedia> made;
  auto found = made.find(kind);
  // If make() throws, nothing is stored and the next call tries again. References handed out
  // earlier stay valid, as inserting into a std::map does not move its elements.
  if (found == made.end()) found = made.emplace(kind, make(kind)).first;
  return found->second;
}

std::string hlsWindow(const HlsMedia& media, std::size_t first, std::size_t count,
                      std::int64_t mediaSequence, bool endList, std::string_view uriPrefix) {
  std::string text = "#EXTM3U\n";
  for (const auto& line : media.headerLines) text += prefixUriAttribute(line, uriPrefix) + "\n";
  text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(mediaSequence) + "\n";
  // Lists at most `count` segments and stops at the last one, so a `first` past the end gives a
  // playlist without segments. The sequence number is independent of `first`: first 1, count 2 and
  // sequence 7 list segments 1 and 2, numbered 7 and 8 for the player.
  for (std::size_t i = first; i < first + count && i < media.segments.size(); ++i) {
    const HlsSegment& segment = media.segments[i];
    text += "#EXTINF:" + segment.duration + ",\n";
    if (segment.byteRange) text += "#EXT-X-BYTERANGE:" + *segment.byteRange + "\n";
    text += std::string(uriPrefix) + segment.uri + "\n";
  }
  if (endList) text += "#EXT-X-ENDLIST\n";
  return text;
}

void serveHls(LoopbackServer& server, const HlsMedia& media, const std::string& directory) {
  for (const auto& [name, bytes] : media.files) {
    // The handler holds its own copy of the bytes, so it does not depend on `media` afterwards.
    server.route(directory + "/" + name, [bytes = bytes](const ReceivedRequest& request) {
      return rangedReply(bytes, request);
    });
  }
  server.route(directory + "/index.m3u8",
               ServerReply::text(media.playlist, 200, "application/vnd.apple.mpegurl"));
}

std::string hlsDecodeErrors(const std::string& playlist) {
  bool ok = false;
  const std::string errors =
      runFfmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-allowed_extensions", "ALL", "-i",
                 playlist, "-f", "null", "-"},
                ok);
  // ffmpeg can exit with status 0 after reporting errors, so its text is returned in either case;
  // an empty result means that it succeeded and reported nothing.
  if (!ok && errors.empty()) return "ffmpeg failed";
  return errors;
}

ServerReply rangedReply(const std::string& bytes, const ReceivedRequest& request) {
  ServerReply reply;
  reply.headers.emplace_back("Content-Type", "application/octet-stream");
  const std::optional<std::string> range = request.header("Range");
  if (!range) {
    reply.body = bytes;
    return reply;
  }
  unsigned long long from = 0;
  unsigned long long to = 0;
  // sscanf yields 2 for a closed range and 1 for an open one. With 1000 bytes, "bytes=0-99"
  // returns the first 100, "bytes=900-" is completed to 900-999, and "bytes=1000-" gets 416
  // because its start lies past the last byte.
  const int read = std::sscanf(range->c_str(), "bytes=%llu-%llu", &from, &to);
  // "bytes=N-" asks for everything from N on.
  if (read == 1 && range->ends_with("-") && !bytes.empty()) to = bytes.size() - 1;
  if (read < 1 || (read == 1 && !range->ends_with("-")) || from > to || to >= bytes.size()) {
    reply.status = 416;
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(to) + "/" +
                                                  std::to_string(bytes.size()));
  // Both ends of a range are inclusive, hence the + 1.
  reply.body = bytes.substr(from, to - from + 1);
  return reply;
}

double segmentSeconds(const HlsMedia& media, std::size_t count) {
  double total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // g_ascii_strtod reads "." as the decimal point in every locale, where strtod could stop at it
    // and lose the fraction. `count` must not exceed the number of segments.
    total += g_ascii_strtod(media.segments[i].duration.c_str(), nullptr);
  }
  return total;
}

}  // namespace tavirel::testing
