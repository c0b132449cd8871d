// The demo cloud's live radio: every listener of the MP3 or AAC stream joins one shared
// timeline at a frame boundary, gets a short burst and then data at the real-time pace; MP3
// listeners that ask for it get ICY metadata blocks every kMetaInterval bytes. The HLS stream is
// a sliding live playlist over the pre-made segments, advancing with the clock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/platform/async/clock.h"
#include "tools/devcloud/media.h"

typedef struct _SoupServerMessage SoupServerMessage;

namespace tavirel::devcloud {

class LiveStreams {
 public:
  static constexpr std::size_t kMetaInterval = 16000;
  static constexpr int kListedSegments = 6;
  static constexpr Duration kBurst = std::chrono::seconds(4);
  static constexpr Duration kTitleEvery = std::chrono::seconds(20);
  static constexpr std::size_t kMaxListeners = 64;

  // `media` must outlive this object.
  LiveStreams(Clock& clock, const DemoMedia& media);
  ~LiveStreams();
  LiveStreams(const LiveStreams&) = delete;
  LiveStreams& operator=(const LiveStreams&) = delete;

  // Answers `message` with an endless stream; false (nothing answered) when there are
  // already kMaxListeners.
  bool serveMp3(SoupServerMessage* message, bool withMetadata);
  bool serveAac(SoupServerMessage* message);
  std::size_t listenerCount() const;

  // The title sent in the metadata blocks at this moment.
  std::string currentTitle() const;

  // The live playlist now: the kListedSegments newest complete segments, named
  // "hls/<sequence>.ts" relative to the playlist.
  std::string hlsPlaylist() const;
  // A segment the playlist lists now or listed a little earlier; null otherwise.
  const std::string* hlsSegment(std::int64_t sequence) const;

 private:
  struct Listener;
  bool serve(SoupServerMessage* message, const AudioLoop& loop, const char* type,
             bool withMetadata);
  void pumpAll();
  void pump(Listener& listener);
  std::int64_t completeSegments() const;
  double secondsSinceStart() const;

  Clock& clock_;
  const DemoMedia& media_;
  MonoTime start_;
  std::list<std::unique_ptr<Listener>> listeners_;
  Timer pacer_;
};

}  // namespace tavirel::devcloud
