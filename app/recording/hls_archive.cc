#include "app/recording/hls_archive.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "app/platform/network/hls_playlist.h"
#include "app/platform/network/web_uri.h"
#include "app/recording/output_file.h"
#include "app/recording/timed_send.h"

namespace tavirel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMaxPlaylistBytes = 1024 * 1024;
constexpr Duration kIdleLimit = 30s;
constexpr int kMaxNesting = 8;
// Far beyond any real stream (a segment a second for a hundred million years), and far enough
// from the integer's end that counting on from it cannot overflow.
constexpr std::int64_t kMaxMediaSequence = std::int64_t{1} << 62;
// A segment is a few seconds of audio; a day is already absurd.
constexpr double kMaxSegmentSeconds = 24 * 60 * 60;
constexpr std::size_t kKeyBytes = 16;

// A whole decimal integer, optionally signed; none for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

// A tag's integer value, up to a further ":" if there is one.
std::int64_t tagInteger(const HlsLine& line) {
  const std::string_view value = line.tagValue->substr(0, line.tagValue->find(':'));
  const std::optional<std::int64_t> number = parseInteger(value);
  if (!number || *number < 0) throw HlsError("Invalid HLS playlist");
  return *number;
}

struct ByteRange {
  std::int64_t first;
  std::int64_t last;
  std::string header() const {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  }
};

ByteRange parseRange(std::string_view byteRange, std::int64_t defaultOffset) {
  const std::size_t at = byteRange.find('@');
  const std::optional<std::int64_t> length = parseInteger(byteRange.substr(0, at));
  std::optional<std::int64_t> offset = defaultOffset;
  if (at != std::string_view::npos) offset = parseInteger(byteRange.substr(at + 1));
  if (!length || !offset || *length < 1 || *offset < 0 ||
      *offset > std::numeric_limits<std::int64_t>::max() - *length) {
    throw HlsError("Invalid HLS byte range");
  }
  return {*offset, *offset + *length - 1};
}

// A tag with this name and a value ("#NAME:…").
bool isValuedTag(const HlsLine& line, std::string_view name) {
  return line.isTag(name) && line.tagValue;
}

// The playlist a master playlist leads to: an audio rendition with its own URI, else the
// first variant stream listed (bandwidth is not consulted); none for a media playlist.
std::optional<std::string> masterChoice(const std::vector<HlsLine>& lines) {
  std::optional<std::string> chosen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HlsLine& line = lines[i];
    if (isValuedTag(line, "EXT-X-MEDIA")) {
      const auto attributes = hlsAttributes(*line.tagValue);
      const auto type = attributes.find("TYPE");
      const auto uri = attributes.find("URI");
      if (type != attributes.end() && type->second == "AUDIO" && uri != attributes.end() &&
          !uri->second.empty()) {
        return uri->second;
      }
    } else if (isValuedTag(line, "EXT-X-STREAM-INF") && !chosen) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j].kind == HlsLine::Kind::kUri) {
          chosen = std::string(lines[j].content);
          break;
        }
      }
    }
  }
  return chosen;
}

bool hasEndList(const std::vector<HlsLine>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const HlsLine& line) {
    return line.isTag("EXT-X-ENDLIST") && !line.tagValue;
  });
}

// The IV of a key without one: the media sequence number as a 128-bit big-endian value.
std::string sequenceIv(std::int64_t sequence) {
  std::string hex(32, '0');
  auto value = static_cast<std::uint64_t>(sequence);
  for (std::size_t i = hex.size(); value != 0; value >>= 4) {
    hex[--i] = "0123456789abcdef"[value & 0xf];
  }
  return "0x" + hex;
}

bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The duration is copied into the local playlist as written, so it must be a plain decimal
// number: no sign, exponent, hexadecimal or white space (a carriage return would start a new
// line for the encoder).
double parseDuration(const std::string& text) {
  const std::size_t dot = std::min(text.find('.'), text.size());
  const std::string_view whole = std::string_view(text).substr(0, dot);
  const std::string_view fraction = std::string_view(text).substr(std::min(dot + 1, text.size()));
  const double value = g_ascii_strtod(text.c_str(), nullptr);
  if (whole.size() + fraction.size() == 0 || !isDigits(whole) || !isDigits(fraction) ||
      !std::isfinite(value) || value > kMaxSegmentSeconds) {
    throw HlsError("Invalid HLS segment duration");
  }
  return value;
}

// "0x" and 1 to 32 hexadecimal digits. The IV is copied into the local playlist's key line,
// so nothing else may pass: a quoted IV could otherwise carry further attributes.
bool isIv(std::string_view iv) {
  return iv.size() >= 3 && iv.size() <= 34 && iv[0] == '0' && (iv[1] == 'x' || iv[1] == 'X') &&
         std::all_of(iv.begin() + 2, iv.end(), [](char c) { return g_ascii_isxdigit(c); });
}

std::optional<std::string> attribute(const std::map<std::string, std::string>& attributes,
                                     const std::string& name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return {};
  return found->second;
}

// An AES-128 key as its tag declared it, with a checked IV.
struct HlsKey {
  std::string uri;
  std::optional<std::string> iv;
};

// Whether resolving the address against itself gives it back. GLib decodes escapes in a host
// when it writes one ("//cd%2F../" comes out as "https://cd/../"), and such an address names
// another host or path when it is read again.
bool readsBackAsItself(const std::string& uri) {
  gchar* again = g_uri_resolve_relative(uri.c_str(), uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  const bool same = again && uri == again;
  g_free(again);
  return same;
}

}  // namespace

// What one pass over a media playlist carries from line to line.
struct HlsArchive::MediaPass {
  std::int64_t sequence = 0;
  std::optional<std::string> duration;
  std::optional<std::string> byteRange;
  std::optional<HlsKey> key;
  std::optional<std::map<std::string, std::string>> map;
  std::optional<std::string> previousRangedUri;
  std::int64_t nextOffset = 0;
  bool discontinuity = false;
};

HlsArchive::HlsArchive(HttpClient& client, Clock& clock, fs::path cacheDirectory,
                       std::function<bool()> isCancelled,
                       std::function<void(std::int64_t)> onProgress, HlsArchiveOptions options)
    : client_(client),
      clock_(clock),
      cacheDirectory_(std::move(cacheDirectory)),
      isCancelled_(std::move(isCancelled)),
      onProgress_(std::move(onProgress)),
      options_(options) {}

std::string HlsArchive::resolve(std::string_view base, std::string_view reference) {
  const std::string baseText(base);
  const std::string referenceText(reference);
  gchar* resolved =
      g_uri_resolve_relative(baseText.c_str(), referenceText.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  GUri* uri = resolved ? g_uri_parse(resolved, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  const bool valid = isWebUri(uri) && !g_uri_get_userinfo(uri);
  if (uri) g_uri_unref(uri);
  std::string result = resolved ? resolved : "";
  g_free(resolved);
  // A control character is no part of an address (GLib keeps it as written, and a second
  // resolution reads such a host differently).
  const bool plain = std::none_of(result.begin(), result.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (!valid || !plain || !readsBackAsItself(result)) throw HlsError("Unsupported HLS URI");
  return result;
}

std::string HlsArchive::range(std::string_view byteRange, std::int64_t defaultOffset) {
  return parseRange(byteRange, defaultOffset).header();
}

Duration HlsArchive::reloadDelay(std::int64_t targetDuration) {
  return std::chrono::seconds(std::clamp<std::int64_t>(targetDuration / 2, 1, 10));
}

bool HlsArchive::cancelled() const {
  return isCancelled_ && isCancelled_();
}

void HlsArchive::interrupt() {
  if (interrupted_) return;
  interrupted_ = true;
  if (reloadWake_) reloadWake_->succeed();
}

async::Task<HttpResponse> HlsArchive::fetch(std::string uri, std::optional<std::string> range) {
  HttpRequest request = client_.open(HttpMethod::kGet, uri);
  if (range) request.setHeader("Range", *range);
  recording_detail::SendLimits limits;
  limits.open = 15s;
  limits.openMessage = "HLS request timed out after 15 s";
  limits.head = 20s;
  limits.headMessage = "The HLS server did not answer within 20 s";
  HttpResponse response =
      co_await recording_detail::sendWithinLimits(clock_, std::move(request), std::move(limits));
  const int expected = range ? 206 : 200;
  if (response.status() != expected) {
    response.abort(HlsError("HLS HTTP " + std::to_string(response.status())));
    throw HttpProtocolError("HLS HTTP " + std::to_string(response.status()));
  }
  co_return response;
}

async::Task<std::string> HlsArchive::text(HttpResponse response) {
  std::string body;
  while (true) {
    Timer idle = clock_.oneShot(kIdleLimit, [response]() mutable {
      response.abort(TimeoutError("The HLS playlist sent no data for 30 seconds"));
    });
    std::optional<Bytes> chunk = co_await response.nextChunk();
    idle.cancel();
    if (!chunk) break;
    if (body.size() + chunk->size() > kMaxPlaylistBytes) {
      response.abort(HlsError("HLS playlist too large"));
      throw HlsError("HLS playlist too large");
    }
    body.append(chunk->begin(), chunk->end());
  }
  if (!g_utf8_validate_len(body.data(), body.size(), nullptr)) {
    throw FormatError("HLS playlist is not valid UTF-8");
  }
  co_return body;
}

async::Task<std::string> HlsArchive::asset(std::string uri, std::string extension,
                                           std::optional<std::string> identity,
                                           std::optional<std::string> range) {
  const std::string id = identity ? *identity : uri + "|" + range.value_or("");
  if (const auto known = assets_.find(id); known != assets_.end()) co_return known->second;
  const std::string name = "asset-" + std::to_string(assets_.size()) + "." + extension;
  HttpResponse response = co_await fetch(uri, range);

  const fs::path path = cacheDirectory_ / name;
  fs::path part = path;
  part += ".part";
  GOutputStream* output = nullptr;
  std::exception_ptr failure;
  try {
    output = co_await recording_detail::createOutputFile(part);
    while (true) {
      Timer idle = clock_.oneShot(kIdleLimit, [response]() mutable {
        response.abort(TimeoutError("The HLS server sent no data for 30 seconds"));
      });
      std::optional<Bytes> chunk = co_await response.nextChunk();
      idle.cancel();
      if (!chunk) break;
      if (cancelled()) throw HlsError("HLS recording stopped");
      const auto size = static_cast<std::int64_t>(chunk->size());
      if (bytesDownloaded_ + size > options_.maxBytes) {
        throw FileSystemError("HLS recording size limit");
      }
      if (size == 0) continue;
      co_await recording_detail::writeAll(output, *chunk, part);
      bytesDownloaded_ += size;
      if (onProgress_) onProgress_(bytesDownloaded_);
    }
    co_await recording_detail::closeOutputFile(std::exchange(output, nullptr), part);
    std::error_code renamed;
    fs::rename(part, path, renamed);
    if (renamed) {
      throw FileSystemError("Cannot rename the HLS download: " + renamed.message(), part.string());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    response.abort(HlsError("HLS download abandoned"));
    recording_detail::discardOutputFile(output);
    std::error_code ignored;
    fs::remove(part, ignored);
    std::rethrow_exception(failure);
  }
  assets_[id] = name;
  co_return name;
}

std::string HlsArchive::playlistText(bool finalizing) const {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" + std::to_string(targetDuration_) +
      "\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (const std::string& entry : entries_) {
    text += entry;
    text += '\n';
  }
  if (finalizing) text += "#EXT-X-ENDLIST\n";
  return text;
}

async::Task<void> HlsArchive::save(bool finalizing) {
  if (segmentCount_ == 0) co_return;
  co_await recording_detail::replaceFileContents(playlistPath(), playlistText(finalizing));
  // A copy: the callback may clear itself while it runs.
  PlaylistReady ready = onPlaylistReady_;
  if (ready) co_await ready(playlistPath());
}

async::Task<void> HlsArchive::run(std::string uri, HttpResponse response) {
  std::error_code created;
  fs::create_directories(cacheDirectory_, created);
  std::exception_ptr failure;
  if (created) {
    failure = std::make_exception_ptr(FileSystemError(
        "Cannot create the HLS cache directory: " + created.message(), cacheDirectory_.string()));
  } else {
    try {
      co_await capture(uri, std::move(response));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    co_await save(true);
    co_return;
  }
  // The segments archived so far stay playable to their end; the capture's own failure is
  // the one reported.
  try {
    co_await save(true);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

async::Task<void> HlsArchive::capture(std::string& uri, HttpResponse response) {
  int depth = 0;
  while (true) {
    if (cancelled()) co_return;
    for (const HttpRedirect& redirect : response.redirects()) uri = resolve(uri, redirect.location);
    const std::string body = co_await text(response);
    const HlsPlaylist playlist = readHlsPlaylist(body);
    const std::vector<HlsLine>& lines = playlist.lines;
    const auto first = std::find_if(lines.begin(), lines.end(), [](const HlsLine& line) {
      return line.kind != HlsLine::Kind::kBlank;
    });
    // Playlists must not carry a byte order mark, and clients should refuse those that do.
    if (playlist.byteOrderMark || first == lines.end() || !first->isTag("EXTM3U") ||
        first->tagValue) {
      throw HlsError("Invalid HLS playlist");
    }

    if (std::optional<std::string> chosen = masterChoice(lines)) {
      if (++depth > kMaxNesting) throw HlsError("HLS nesting too deep");
      uri = resolve(uri, *chosen);
      response = co_await fetch(uri);
      continue;
    }

    co_await mediaPass(uri, lines);
    if (hasEndList(lines) || cancelled()) co_return;
    co_await waitForReload();
    if (cancelled()) co_return;
    response = co_await fetch(uri);
  }
}

async::Task<void> HlsArchive::mediaPass(std::string& uri, const std::vector<HlsLine>& lines) {
  MediaPass pass;
  for (const HlsLine& line : lines) {
    if (cancelled()) co_return;
    if (isValuedTag(line, "EXT-X-MEDIA-SEQUENCE")) {
      pass.sequence = tagInteger(line);
      if (pass.sequence > kMaxMediaSequence) throw HlsError("Invalid HLS media sequence");
    } else if (isValuedTag(line, "EXT-X-TARGETDURATION")) {
      targetDuration_ = std::max(targetDuration_, tagInteger(line));
    } else if (isValuedTag(line, "EXT-X-KEY")) {
      auto attributes = hlsAttributes(*line.tagValue);
      const std::string method = attribute(attributes, "METHOD").value_or("");
      const std::optional<std::string> format = attribute(attributes, "KEYFORMAT");
      if (method == "NONE") {
        pass.key.reset();
      } else if (method == "AES-128" && (!format || *format == "identity")) {
        HlsKey key{attribute(attributes, "URI").value_or(""), attribute(attributes, "IV")};
        if (key.iv && !isIv(*key.iv)) throw HlsError("Invalid AES-128 HLS IV");
        pass.key = std::move(key);
      } else {
        throw LocalizedError("HLS DRM/SAMPLE-AES 录音不支持",
                             "HLS DRM/SAMPLE-AES recording is not supported");
      }
    } else if (isValuedTag(line, "EXT-X-MAP")) {
      pass.map = hlsAttributes(*line.tagValue);
    } else if (isValuedTag(line, "EXTINF")) {
      pass.duration = std::string(line.tagValue->substr(0, line.tagValue->find(',')));
    } else if (line.isTag("EXT-X-DISCONTINUITY") && !line.tagValue) {
      pass.discontinuity = true;
    } else if (isValuedTag(line, "EXT-X-BYTERANGE")) {
      pass.byteRange = std::string(*line.tagValue);
    } else if (line.kind == HlsLine::Kind::kUri && pass.duration) {
      const std::string reference(line.content);
      co_await archiveSegment(pass, uri, reference);
      pass.duration.reset();
      pass.byteRange.reset();
      pass.discontinuity = false;
      if (++pass.sequence > kMaxMediaSequence) throw HlsError("Invalid HLS media sequence");
    }
  }
}

async::Task<void> HlsArchive::archiveSegment(MediaPass& pass, const std::string& uri,
                                             const std::string& line) {
  const std::string segmentUri = resolve(uri, line);
  std::optional<std::string> rangeHeader;
  if (pass.byteRange) {
    if (pass.byteRange->find('@') == std::string::npos && pass.previousRangedUri != segmentUri) {
      throw HlsError("Invalid implicit HLS range");
    }
    const ByteRange byteRange = parseRange(*pass.byteRange, pass.nextOffset);
    rangeHeader = byteRange.header();
    pass.nextOffset = byteRange.last + 1;
    pass.previousRangedUri = segmentUri;
  }
  const std::string identity =
      std::to_string(pass.sequence) + "|" + segmentUri + "|" + rangeHeader.value_or("");
  if (seen_.contains(identity)) co_return;

  std::vector<std::string> added;
  if (pass.discontinuity || (lastSequence_ && pass.sequence != *lastSequence_ + 1)) {
    added.emplace_back("#EXT-X-DISCONTINUITY");
  }
  std::optional<std::string> iv;
  if (!pass.key) {
    added.emplace_back("#EXT-X-KEY:METHOD=NONE");
  } else {
    const std::string keyUri = pass.key->uri;
    if (keyUri.empty()) throw HlsError("Invalid AES-128 HLS key");
    // Named by sequence, so every segment gets its own copy of the key.
    const std::string keyName = co_await asset(
        resolve(uri, keyUri), "key", "key-" + std::to_string(pass.sequence) + "|" + keyUri);
    std::error_code sized;
    const auto keySize = fs::file_size(cacheDirectory_ / keyName, sized);
    if (sized || keySize != kKeyBytes) throw HlsError("Invalid AES-128 HLS key");
    // Written from our own values only: the local key file and the checked IV.
    iv = pass.key->iv;
    added.push_back("#EXT-X-KEY:METHOD=AES-128,URI=\"" + keyName +
                    "\",IV=" + iv.value_or(sequenceIv(pass.sequence)));
  }
  if (pass.map) {
    if (pass.key && !iv) throw HlsError("Encrypted HLS map needs explicit IV");
    std::optional<std::string> mapRange;
    if (const auto byteRange = attribute(*pass.map, "BYTERANGE")) mapRange = range(*byteRange, 0);
    const std::string mapUri = resolve(uri, attribute(*pass.map, "URI").value_or(""));
    const std::string mapName = co_await asset(mapUri, "mp4", std::nullopt, mapRange);
    added.push_back("#EXT-X-MAP:URI=\"" + mapName + "\"");
  }
  const std::string segmentName =
      co_await asset(segmentUri, pass.map ? "m4s" : "ts", identity, rangeHeader);
  const double seconds = parseDuration(*pass.duration);
  targetDuration_ = std::max(targetDuration_, static_cast<std::int64_t>(std::ceil(seconds)));

  entries_.insert(entries_.end(), added.begin(), added.end());
  entries_.push_back("#EXTINF:" + *pass.duration + ",");
  entries_.push_back(segmentName);
  seen_.insert(identity);
  lastSequence_ = pass.sequence;
  ++segmentCount_;
  co_await save();
}

async::Task<void> HlsArchive::waitForReload() {
  if (interrupted_) co_return;
  async::Completion wake;
  reloadWake_ = wake;
  Timer timer = clock_.oneShot(reloadDelay(targetDuration_), [wake]() mutable { wake.succeed(); });
  co_await wake;
  reloadWake_.reset();
}

}  // namespace tavirel
