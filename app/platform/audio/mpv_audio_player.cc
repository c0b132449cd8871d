#include "app/platform/audio/mpv_audio_player.h"

#include <glib.h>
#include <mpv/client.h>

#include <atomic>
#include <cmath>
#include <utility>

#include "app/platform/network/web_uri.h"

namespace tavirel {

// Lets mpv's threads reach the main loop. It outlives the engine handle (mpv may call the
// wakeup callback until the handle is destroyed) and any idle callback still queued.
struct MpvAudioPlayer::Bridge : std::enable_shared_from_this<Bridge> {
  MpvAudioPlayer* player = nullptr;  // main thread only; null once the engine is gone
  GMainContext* context = nullptr;
  std::atomic<bool> scheduled{false};

  ~Bridge() {
    if (context) g_main_context_unref(context);
  }

  // Called by mpv from any of its threads.
  static void wakeup(void* data) {
    auto* bridge = static_cast<Bridge*>(data);
    if (bridge->scheduled.exchange(true)) return;
    auto* hold = new std::shared_ptr<Bridge>(bridge->shared_from_this());
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &Bridge::drainOnMainLoop, hold,
                          [](gpointer p) { delete static_cast<std::shared_ptr<Bridge>*>(p); });
    g_source_attach(source, bridge->context);
    g_source_unref(source);
  }

  static gboolean drainOnMainLoop(gpointer data) {
    auto bridge = *static_cast<std::shared_ptr<Bridge>*>(data);
    // Cleared first: events that arrive while draining schedule another pass.
    bridge->scheduled = false;
    if (bridge->player) bridge->player->drain();
    return G_SOURCE_REMOVE;
  }
};

namespace {

// Only network streams reach the engine; a nested playlist (HLS) may use these as well, so a
// stream cannot make the engine open local files or other protocols.
constexpr const char* kProtocolWhitelist = "protocol_whitelist=[http,https,tcp,tls,crypto,data]";

struct EngineOption {
  const char* name;
  const char* value;
  bool required;
};

// Radio needs no seeking back; a few seconds of cache ride out network hiccups, and a stalled
// connection fails instead of hanging. The small back buffer is not for seeking: the engine
// files the titles a stream names by position in its cache, and with no back buffer it drops
// each one before playback reaches it (no song would ever be shown).
constexpr EngineOption kEngineOptions[] = {
    {"config", "no", true},
    {"load-scripts", "no", true},
    {"ytdl", "no", true},
    {"osc", "no", false},  // exists only in builds with scripting
    {"terminal", "no", true},
    {"input-default-bindings", "no", true},
    {"input-vo-keyboard", "no", false},
    {"idle", "yes", true},
    {"vid", "no", true},
    {"audio-display", "no", false},
    {"audio-fallback-to-null", "yes", true},
    {"audio-client-name", "tavirel", false},
    // The PulseAudio output (also PipeWire's PulseAudio server): the engine's output threads
    // wake to feed the server's buffer, and those wake-ups are most of the CPU a playing
    // stream costs. Twice the engine's 100 ms buffer wakes them less than half as often; a
    // live start does not wait longer for it (500 ms delayed it by ~300 ms).
    {"pulse-buffer", "200", false},
    {"pause", "yes", true},
    {"volume", "100", true},
    {"load-unsafe-playlists", "no", true},
    {"demuxer-lavf-o", kProtocolWhitelist, true},
    {"stream-lavf-o", kProtocolWhitelist, true},
    {"cache", "yes", true},
    {"demuxer-max-bytes", "8MiB", true},
    {"demuxer-max-back-bytes", "1MiB", true},
    {"cache-pause-wait", "2", true},
    {"network-timeout", "20", true},
    // The format is known once probed and the stream exists once its header is read. The
    // engine's stream analysis on top waits for more of a live stream first (about 11 KB of
    // MP3, 0.4 s at 128 kbit/s) before a sound comes; it still runs for a source that shows
    // no stream after opening.
    {"demuxer-lavf-probe-info", "nostreams", true},
};

std::string engineError(int code) {
  return mpv_error_string(code);
}

// Why an address is not handed to the engine, if it is not.
std::optional<std::string> refusalOf(const std::string& url) {
  const std::string unsupported = "Unsupported stream address (only http and https are played)";
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return unsupported;
  }
  GError* error = nullptr;
  GUri* uri = g_uri_parse(
      url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &error);
  if (!uri) {
    g_error_free(error);
    return unsupported;
  }
  const bool web = isWebUri(uri);
  g_uri_unref(uri);
  if (!web) return unsupported;
  return std::nullopt;
}

}  // namespace

MpvAudioPlayer::MpvAudioPlayer(const Options& options) {
  std::unique_ptr<mpv_handle, void (*)(mpv_handle*)> handle(mpv_create(), mpv_terminate_destroy);
  if (!handle) {
    throw StateError("The audio engine could not be created (LC_NUMERIC must be \"C\")");
  }
  auto set = [&](const char* name, const char* value, bool required) {
    const int rc = mpv_set_option_string(handle.get(), name, value);
    if (rc < 0 && required) {
      throw StateError(std::string("Audio engine option ") + name + ": " + engineError(rc));
    }
  };
  for (const auto& option : kEngineOptions) set(option.name, option.value, option.required);
  if (!options.audioOutput.empty()) set("ao", options.audioOutput.c_str(), true);
  // The engine's warnings go to the debug console. They are not tied to a source (a line may
  // arrive after the next load began), so failures are described by their codes alone.
  mpv_request_log_messages(handle.get(), "warn");
  if (const int rc = mpv_initialize(handle.get()); rc < 0) {
    throw StateError("The audio engine could not be started: " + engineError(rc));
  }
  mpv_observe_property(handle.get(), kPausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
  mpv_observe_property(handle.get(), kMetadataProperty, "metadata", MPV_FORMAT_NODE);

  handle_ = handle.release();
  bridge_ = std::make_shared<Bridge>();
  bridge_->player = this;
  bridge_->context = g_main_context_ref_thread_default();
  mpv_set_wakeup_callback(handle_, &Bridge::wakeup, bridge_.get());
  // Events queued before the callback was installed would otherwise wait for the next one.
  Bridge::wakeup(bridge_.get());
}

MpvAudioPlayer::~MpvAudioPlayer() {
  *alive_ = false;
  dispose();
}

void MpvAudioPlayer::dispose() {
  if (!handle_) return;
  mpv_set_wakeup_callback(handle_, nullptr, nullptr);
  mpv_terminate_destroy(handle_);
  handle_ = nullptr;
  bridge_->player = nullptr;
  relay_.reset();

  interruptLoad();
  auto replies = std::exchange(replies_, {});
  for (auto& [id, completion] : replies) completion.fail(PlayerInterruptedError());
  forgetSource();
  playing_ = false;
  if (*alive_) publishCurrent();
}

void MpvAudioPlayer::requireEngine() const {
  if (!handle_) throw StateError("The audio player is disposed");
}

async::Task<void> MpvAudioPlayer::load(std::string url) {
  requireEngine();
  // A refused address leaves whatever plays untouched.
  if (auto refusal = refusalOf(url)) throw PlayerLoadError(kRefusedAddressCode, *refusal);

  // The proxy in effect now decides; a later change waits for the next load.
  std::string source = url;
  if (proxy_) {
    try {
      if (!relay_) relay_ = std::make_unique<StreamRelay>();
      source = relay_->add(url, *proxy_);
    } catch (const Error& error) {
      throw PlayerLoadError(kRefusedAddressCode, error.what());
    }
  } else if (relay_) {
    relay_->clear();
  }

  const std::uint64_t id = nextReplyId();
  const char* args[] = {"loadfile", source.c_str(), "replace", nullptr};
  if (const int rc = mpv_command_async(handle_, id, args); rc < 0) {
    throw PlayerLoadError(rc, engineError(rc));
  }
  interruptLoad();
  forgetSource();
  async::Completion loaded;
  pendingLoad_ = loaded;
  loadCommandId_ = id;
  phase_ = Phase::loading;
  publishCurrent();
  co_await loaded;
}

async::Task<void> MpvAudioPlayer::play() {
  requireEngine();
  if (phase_ == Phase::idle) throw StateError("No stream is loaded");
  auto applied = setFlag("pause", false);
  playing_ = true;
  publishCurrent();
  auto alive = alive_;
  try {
    co_await applied;
  } catch (const PlayerException&) {
    // The engine refused: the flag must not claim playback.
    if (*alive && handle_) {
      playing_ = false;
      publishCurrent();
    }
    throw;
  }
}

async::Task<void> MpvAudioPlayer::pause() {
  requireEngine();
  auto applied = setFlag("pause", true);
  playing_ = false;
  publishCurrent();
  co_await applied;
}

async::Task<void> MpvAudioPlayer::stop() {
  requireEngine();
  interruptLoad();
  forgetSource();
  if (relay_) relay_->clear();
  playing_ = false;
  setPauseQuietly(true);
  const char* args[] = {"stop", nullptr};
  auto stopped = command(args);
  publishCurrent();
  co_await stopped;
}

async::Task<void> MpvAudioPlayer::setVolume(double volume) {
  requireEngine();
  if (!std::isfinite(volume) || volume < 0.0 || volume > 1.0) {
    throw ArgumentError("volume must be between 0.0 and 1.0, got " + std::to_string(volume));
  }
  double percent = volume * 100.0;
  const std::uint64_t id = nextReplyId();
  if (const int rc = mpv_set_property_async(handle_, id, "volume", MPV_FORMAT_DOUBLE, &percent);
      rc < 0) {
    throw PlayerException(rc, "Setting the volume failed: " + engineError(rc));
  }
  async::Completion applied;
  replies_.emplace(id, applied);
  auto alive = alive_;
  co_await applied;
  if (*alive) volume_ = volume;
}

async::Completion MpvAudioPlayer::command(const char** args) {
  const std::uint64_t id = nextReplyId();
  if (const int rc = mpv_command_async(handle_, id, args); rc < 0) {
    throw PlayerException(rc, std::string(args[0]) + " failed: " + engineError(rc));
  }
  return replies_.emplace(id, async::Completion()).first->second;
}

async::Completion MpvAudioPlayer::setFlag(const char* name, bool value) {
  const std::uint64_t id = nextReplyId();
  int flag = value ? 1 : 0;
  if (const int rc = mpv_set_property_async(handle_, id, name, MPV_FORMAT_FLAG, &flag); rc < 0) {
    throw PlayerException(rc, std::string("Setting ") + name + " failed: " + engineError(rc));
  }
  return replies_.emplace(id, async::Completion()).first->second;
}

// Keeps the engine's pause in line with the playing flag when nothing waits for the result.
void MpvAudioPlayer::setPauseQuietly(bool paused) {
  int flag = paused ? 1 : 0;
  mpv_set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvAudioPlayer::settleReply(std::uint64_t id, int error) {
  auto it = replies_.find(id);
  if (it == replies_.end()) return;
  auto completion = std::move(it->second);
  replies_.erase(it);
  if (error < 0) {
    completion.fail(PlayerException(error, engineError(error)));
  } else {
    completion.succeed();
  }
}

void MpvAudioPlayer::interruptLoad() {
  failLoad(std::make_exception_ptr(PlayerInterruptedError()));
}

void MpvAudioPlayer::failLoad(std::exception_ptr error) {
  if (auto load = std::exchange(pendingLoad_, std::nullopt)) load->fail(std::move(error));
}

// After this, events of earlier sources are ignored: they belong to no entry we own.
void MpvAudioPlayer::forgetSource() {
  phase_ = Phase::idle;
  loadCommandId_ = 0;
  firstEntry_ = lastEntry_ = 0;
  restarted_ = false;
  pausedForCache_ = false;
  engineTitle_.reset();
}

void MpvAudioPlayer::publishCurrent() {
  ProcessingState state = ProcessingState::idle;
  switch (phase_) {
    case Phase::idle:
      state = ProcessingState::idle;
      break;
    case Phase::loading:
      state = ProcessingState::loading;
      break;
    case Phase::loaded:
      state = restarted_ && !pausedForCache_ ? ProcessingState::ready : ProcessingState::buffering;
      break;
  }
  publishState({playing_, state});
  publishStreamTitle(phase_ == Phase::loaded ? engineTitle_ : std::nullopt);
}

}  // namespace tavirel
