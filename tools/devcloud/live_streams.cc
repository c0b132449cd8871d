/*
 * Feeds looped audio to connected listeners at real-time pace and computes a live HLS playlist
 * from the same clock. serve places a new listener within the loop and sends the first burst
 * through pump; a periodic timer then runs pumpAll, which drops ended listeners, tops up the
 * others and stops itself once none are left. The HLS side stores nothing: completeSegments
 * derives a segment count from the time since start_, and both the playlist and the segment lookup
 * rest on it.
 */
#include "tools/devcloud/live_streams.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace tavirel::devcloud {

namespace {

constexpr Duration kPaceEvery = std::chrono::milliseconds(100);
// A listener that reads slower than real time is not fed further once this much waits.
constexpr std::uint64_t kMaxUnwritten = 512 * 1024;
// Segments stay fetchable for a while after they leave the playlist, for slow readers.
constexpr std::int64_t kKeptSegments = 2 * LiveStreams::kListedSegments;

const char* const kTitles[] = {
    "Tavirel Demo - Pentatonic Morning",
    "Tavirel Demo - Drone and Pluck",
    "Café Tones - Side A",
    "Tavirel Demo - 晨曲 (Morning Song)",
    "Loopback Ensemble - 440 Hz & Friends",
};

// "StreamTitle='…';" padded with zeros to a multiple of 16, after its length byte.
std::string metadataBlock(const std::string& title) {
  std::string text = "StreamTitle='" + title + "';";
  // The length byte counts units of 16 bytes: a 33-byte text takes 3 blocks, so 48 bytes follow a
  // byte of value 3. At most 255 blocks fit that byte, and longer text is cut.
  const std::size_t blocks = std::min<std::size_t>((text.size() + 15) / 16, 255);
  text.resize(blocks * 16, '\0');
  return std::string(1, static_cast<char>(blocks)) + text;
}

}  // namespace

// One connection's place in a stream. It owns a reference to the message until detach. Its address
// is the data of the signal handlers, so it must not move while they are connected; the unique_ptr
// in listeners_ sees to that.
struct LiveStreams::Listener {
  SoupServerMessage* message = nullptr;  // null once the answer has ended
  const AudioLoop* loop = nullptr;
  bool metadata = false;
  std::size_t position = 0;  // next byte of the loop to send
  std::size_t untilMetadata = kMetaInterval;
  std::uint64_t audioSent = 0;
  std::uint64_t unwritten = 0;  // appended but not yet on the wire
  MonoTime joined;
  std::string lastTitle;

  static void onWrote(SoupServerMessage*, guint size, gpointer self) {
    auto* me = static_cast<Listener*>(self);
    // Capped, because an unsigned wrap below zero would leave a huge count and pump would stop
    // feeding this listener.
    me->unwritten -= std::min<std::uint64_t>(me->unwritten, size);
  }
  static void onFinished(SoupServerMessage*, gpointer self) {
    static_cast<Listener*>(self)->detach();
  }
  // Called from the finished signal and from the destructor; a second call finds message null and
  // returns. The listener stays in listeners_ until pumpAll removes it, so a signal never changes
  // the list while it is being walked.
  void detach() {
    if (!message) return;
    g_signal_handlers_disconnect_by_data(message, this);
    g_object_unref(std::exchange(message, nullptr));
  }
};

LiveStreams::LiveStreams(Clock& clock, const DemoMedia& media)
    : clock_(clock), media_(media), start_(clock.monotonic()) {}

LiveStreams::~LiveStreams() {
  // The timer captures this, so it stops before the listeners are released.
  pacer_.cancel();
  for (auto& listener : listeners_) listener->detach();
}

double LiveStreams::secondsSinceStart() const {
  return std::chrono::duration<double>(clock_.monotonic() - start_).count();
}

std::string LiveStreams::currentTitle() const {
  // Whole 20-second slots since the start: at 45 s the slot is 2, the third title, and after 100 s
  // the five titles begin again.
  const auto slot = static_cast<std::size_t>(secondsSinceStart() /
                                             std::chrono::duration<double>(kTitleEvery).count());
  return kTitles[slot % std::size(kTitles)];
}

std::size_t LiveStreams::listenerCount() const {
  // Ended listeners wait in the list for the next tick, so only those with a message count towards
  // the limit.
  return static_cast<std::size_t>(std::count_if(
      listeners_.begin(), listeners_.end(), [](const auto& l) { return l->message != nullptr; }));
}

bool LiveStreams::serveMp3(SoupServerMessage* message, bool withMetadata) {
  return serve(message, media_.mp3, "audio/mpeg", withMetadata);
}

bool LiveStreams::serveAac(SoupServerMessage* message) {
  return serve(message, media_.aac, "audio/aac", false);
}

bool LiveStreams::serve(SoupServerMessage* message, const AudioLoop& loop, const char* type,
                        bool withMetadata) {
  // Refused before the message is touched, which leaves the caller free to answer otherwise.
  if (listenerCount() >= kMaxListeners) return false;
  auto listener = std::make_unique<Listener>();
  listener->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  listener->loop = &loop;
  listener->metadata = withMetadata;
  listener->joined = clock_.monotonic();
  // Everyone hears the same moment of the loop; the burst replays the seconds just before it.
  const double rate = loop.bytesPerSecond();
  const double burst = std::chrono::duration<double>(kBurst).count() * rate;
  // fmod keeps the sign, so shortly after the start this is negative and wraps from the loop's
  // end. At 16000 bytes a second and a loop of 960000 bytes, joining at 1 s gives 16000 - 64000 =
  // -48000, hence 912000.
  const double live = std::fmod(secondsSinceStart() * rate - burst, double(loop.bytes.size()));
  listener->position =
      loop.frameAtOrAfter(static_cast<std::size_t>(live < 0 ? live + loop.bytes.size() : live));

  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_set_content_type(headers, type, nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-cache, no-store");
  soup_message_headers_replace(headers, "icy-name", "Tavirel Demo Radio");
  soup_message_headers_replace(headers, "icy-genre", "Demo");
  const std::string bitrate = std::to_string(static_cast<int>(std::lround(rate * 8 / 1000)));
  soup_message_headers_replace(headers, "icy-br", bitrate.c_str());
  if (withMetadata) {
    soup_message_headers_replace(headers, "icy-metaint", std::to_string(kMetaInterval).c_str());
  }
  // Like a radio server: no length, the body ends when the connection does.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_EOF);
  // Without this, libsoup would keep the written chunks, and an endless body would grow in memory.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
  g_signal_connect(message, "wrote-body-data", G_CALLBACK(&Listener::onWrote), listener.get());
  g_signal_connect(message, "finished", G_CALLBACK(&Listener::onFinished), listener.get());

  Listener& added = *listeners_.emplace_back(std::move(listener));
  // Sends the burst at once, as pump counts kBurst as already elapsed.
  pump(added);
  if (!pacer_.active()) pacer_ = clock_.periodic(kPaceEvery, [this] { pumpAll(); });
  return true;
}

void LiveStreams::pumpAll() {
  // Runs before the pumping so ended listeners are freed; an empty list then cancels the timer,
  // which serve starts again for the next listener.
  listeners_.remove_if([](const auto& l) { return l->message == nullptr; });
  for (auto& listener : listeners_) pump(*listener);
  if (listeners_.empty()) pacer_.cancel();
}

void LiveStreams::pump(Listener& listener) {
  if (!listener.message || listener.unwritten > kMaxUnwritten) return;
  const AudioLoop& loop = *listener.loop;
  const double elapsed =
      std::chrono::duration<double>(clock_.monotonic() - listener.joined + kBurst).count();
  // Counted from the join time, not per tick, so late ticks are made up and rounding does not add
  // up. At 16000 bytes a second, 2 s after joining, 6 s or 96000 bytes are due.
  const auto due = static_cast<std::uint64_t>(elapsed * loop.bytesPerSecond());
  if (due <= listener.audioSent) return;
  std::uint64_t wanted = std::min<std::uint64_t>(due - listener.audioSent, kMaxUnwritten);

  std::string chunk;
  chunk.reserve(wanted + 64);
  while (wanted > 0) {
    // Each piece ends at the loop's end, the next metadata block or the amount wanted, whichever
    // comes first. A block thus falls exactly every kMetaInterval audio bytes, even across the
    // loop's seam.
    std::size_t n = std::min<std::size_t>(wanted, loop.bytes.size() - listener.position);
    if (listener.metadata) n = std::min(n, listener.untilMetadata);
    chunk.append(loop.bytes, listener.position, n);
    listener.position = (listener.position + n) % loop.bytes.size();
    listener.audioSent += n;
    wanted -= n;
    if (!listener.metadata) continue;
    listener.untilMetadata -= n;
    if (listener.untilMetadata == 0) {
      // A block repeats the title only when it changed; otherwise it is one zero byte.
      const std::string title = currentTitle();
      chunk += title == listener.lastTitle ? std::string(1, '\0') : metadataBlock(title);
      listener.lastTitle = title;
      listener.untilMetadata = kMetaInterval;
    }
  }
  // Includes metadata, unlike audioSent: pacing follows the audio alone, while onWrote reports all
  // body bytes.
  listener.unwritten += chunk.size();
  soup_message_body_append(soup_server_message_get_response_body(listener.message),
                           SOUP_MEMORY_COPY, chunk.data(), chunk.size());
  // libsoup pauses the message when it runs out of body data, so appended data needs this call to
  // go out.
  soup_server_message_unpause(listener.message);
}

std::int64_t LiveStreams::completeSegments() const {
  const auto& segments = media_.hls;
  const auto n = static_cast<std::int64_t>(segments.size());
  double loopSeconds = 0;
  for (const auto& s : segments) loopSeconds += s.seconds;
  // The playlist starts full: the first kListedSegments segments count as made already.
  double lead = 0;
  for (std::int64_t i = 0; i < std::min<std::int64_t>(kListedSegments, n); ++i) {
    lead += segments[static_cast<std::size_t>(i)].seconds;
  }
  const double t = secondsSinceStart() + lead;
  // With ten segments of 4 s, at 21 s t is 21 + 24 = 45: one loop of 40 s and a rest of 5 s, which
  // holds one more segment, so 11 are complete.
  const auto loops = static_cast<std::int64_t>(std::floor(t / loopSeconds));
  double rest = t - loops * loopSeconds;
  std::int64_t done = 0;
  // The small tolerance keeps rounding from hiding a segment that ends exactly now.
  while (done < n && segments[static_cast<std::size_t>(done)].seconds <= rest + 1e-9) {
    rest -= segments[static_cast<std::size_t>(done)].seconds;
    ++done;
  }
  return loops * n + done;
}

std::string LiveStreams::hlsPlaylist() const {
  const auto& segments = media_.hls;
  const auto n = static_cast<std::int64_t>(segments.size());
  const std::int64_t complete = completeSegments();
  const std::int64_t first = std::max<std::int64_t>(0, complete - kListedSegments);
  double longest = 0;
  for (const auto& s : segments) longest = std::max(longest, s.seconds);

  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<int>(std::ceil(longest))) + "\n";
  text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  // Each pass over the loop restarts the timestamps: a discontinuity, counted from the start.
  text += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(first / n) + "\n";
  for (std::int64_t seq = first; seq < complete; ++seq) {
    // With ten segments and first = 8, the tag stands before 10. When first itself begins a pass,
    // the discontinuity sequence above has already counted it.
    if (seq != first && seq % n == 0) text += "#EXT-X-DISCONTINUITY\n";
    char line[48];
    std::snprintf(line, sizeof line, "#EXTINF:%.3f,\n",
                  segments[static_cast<std::size_t>(seq % n)].seconds);
    text += line;
    text += "hls/" + std::to_string(seq) + ".ts\n";
  }
  return text;
}

const std::string* LiveStreams::hlsSegment(std::int64_t sequence) const {
  const std::int64_t complete = completeSegments();
  // With 20 segments complete, 8 to 19 are served while the playlist lists 14 to 19. The result
  // points into media_ and is not a copy.
  if (sequence < 0 || sequence >= complete || sequence < complete - kKeptSegments) return nullptr;
  const auto n = static_cast<std::int64_t>(media_.hls.size());
  return &media_.hls[static_cast<std::size_t>(sequence % n)].bytes;
}

}  // namespace tavirel::devcloud
