// How the engine's events move the player: load results, processing states, stream ends.
#include <glib.h>
#include <mpv/client.h>

#include <algorithm>
#include <cstring>

#include "app/platform/audio/mpv_audio_player.h"
#include "app/platform/audio/stream_title.h"

namespace tavirel {

namespace {
std::int64_t entryOfLoadReply(const mpv_node& result) {
  if (result.format != MPV_FORMAT_NODE_MAP) return 0;
  const mpv_node_list* map = result.u.list;
  for (int i = 0; i < map->num; ++i) {
    if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 &&
        map->values[i].format == MPV_FORMAT_INT64) {
      return map->values[i].u.int64;
    }
  }
  return 0;
}

std::string loadFailure(int code) {
  return "Stream could not be loaded: " + std::string(mpv_error_string(code));
}

// The value of `key` (ASCII, any case) in a string map, or none.
std::optional<std::string_view> metadataValue(const mpv_node& map, const char* key) {
  if (map.format != MPV_FORMAT_NODE_MAP) return std::nullopt;
  const mpv_node_list* list = map.u.list;
  for (int i = 0; i < list->num; ++i) {
    if (list->keys[i] && g_ascii_strcasecmp(list->keys[i], key) == 0 &&
        list->values[i].format == MPV_FORMAT_STRING && list->values[i].u.string) {
      return std::string_view(list->values[i].u.string);
    }
  }
  return std::nullopt;
}

// The song the stream names: its ICY StreamTitle, else a title tag (HLS carries it in timed
// ID3 metadata).
std::optional<std::string> titleOf(const mpv_node& metadata) {
  for (const char* key : {"icy-title", "title"}) {
    if (auto value = metadataValue(metadata, key)) {
      if (auto title = displayableStreamTitle(*value)) return title;
    }
  }
  return std::nullopt;
}

void stopQuietly(mpv_handle* handle) {
  const char* args[] = {"stop", nullptr};
  mpv_command_async(handle, 0, args);
}
}  // namespace

void MpvAudioPlayer::drain() {
  // A listener may dispose or even destroy the player while an event is handled.
  auto alive = alive_;
  while (*alive && handle_) {
    mpv_event* event = mpv_wait_event(handle_, 0);
    if (event->event_id == MPV_EVENT_NONE) return;
    handleEvent(*event);
  }
}

void MpvAudioPlayer::handleEvent(const mpv_event& event) {
  switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
      onCommandReply(event);
      break;
    case MPV_EVENT_SET_PROPERTY_REPLY:
      settleReply(event.reply_userdata, event.error);
      break;
    case MPV_EVENT_START_FILE:
      startedEntry_ = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
      break;
    case MPV_EVENT_FILE_LOADED:
      if (phase_ != Phase::loading || !owned(startedEntry_)) break;
      phase_ = Phase::loaded;
      restarted_ = false;
      pausedForCache_ = false;
      readMetadata();
      if (auto load = std::exchange(pendingLoad_, std::nullopt)) load->succeed();
      publishCurrent();
      break;
    case MPV_EVENT_PLAYBACK_RESTART:
      // Decoding has begun; until then a loaded stream is still buffering.
      if (phase_ != Phase::loaded) break;
      restarted_ = true;
      publishCurrent();
      break;
    case MPV_EVENT_PROPERTY_CHANGE: {
      if (event.reply_userdata == kMetadataProperty) {
        onMetadata(event);
        break;
      }
      if (event.reply_userdata != kPausedForCacheProperty) break;
      const auto* property = static_cast<const mpv_event_property*>(event.data);
      pausedForCache_ =
          property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data) != 0;
      if (phase_ == Phase::loaded) publishCurrent();
      break;
    }
    case MPV_EVENT_END_FILE:
      onEndFile(event);
      break;
    case MPV_EVENT_LOG_MESSAGE:
      onLogMessage(event);
      break;
    case MPV_EVENT_SHUTDOWN: {
      // Nothing here asks the engine to quit; should it happen anyway, say so and let go.
      const bool hadSource = phase_ != Phase::idle;
      auto alive = alive_;
      dispose();
      if (*alive && hadSource) publishError({MPV_ERROR_GENERIC, "The audio engine shut down"});
      break;
    }
    default:
      break;
  }
}

void MpvAudioPlayer::onCommandReply(const mpv_event& event) {
  if (event.reply_userdata == 0) return;
  if (event.reply_userdata != loadCommandId_) {
    settleReply(event.reply_userdata, event.error);
    return;
  }
  loadCommandId_ = 0;
  std::int64_t entry = 0;
  if (event.error >= 0) {
    entry = entryOfLoadReply(static_cast<const mpv_event_command*>(event.data)->result);
  }
  if (entry > 0) {
    firstEntry_ = lastEntry_ = entry;
    return;
  }
  const int code = event.error < 0 ? event.error : MPV_ERROR_GENERIC;
  failLoad(std::make_exception_ptr(PlayerLoadError(code, loadFailure(code))));
  forgetSource();
  playing_ = false;
  setPauseQuietly(true);
  stopQuietly(handle_);
  publishCurrent();
}

void MpvAudioPlayer::onEndFile(const mpv_event& event) {
  const auto& end = *static_cast<const mpv_event_end_file*>(event.data);
  if (!owned(end.playlist_entry_id)) return;  // an earlier source, stopped or replaced by us

  if (end.reason == MPV_END_FILE_REASON_REDIRECT) {
    // A playlist: the engine plays its entries in turn, and they are all part of this load.
    if (end.playlist_insert_num_entries > 0) {
      lastEntry_ =
          std::max(lastEntry_, end.playlist_insert_id + end.playlist_insert_num_entries - 1);
    }
    return;
  }
  // Later entries of a playlist are tried before the load counts as failed.
  if (phase_ == Phase::loading && end.playlist_entry_id < lastEntry_) return;

  const bool wasLoading = phase_ == Phase::loading;
  const int code = end.error < 0 ? end.error : MPV_ERROR_LOADING_FAILED;
  std::optional<PlaybackError> report;
  if (wasLoading) {
    if (end.reason == MPV_END_FILE_REASON_STOP || end.reason == MPV_END_FILE_REASON_QUIT) {
      failLoad(std::make_exception_ptr(PlayerInterruptedError()));
    } else {
      failLoad(std::make_exception_ptr(PlayerLoadError(code, loadFailure(code))));
    }
  } else if (end.reason == MPV_END_FILE_REASON_EOF) {
    // A radio stream has no end: the server closed it, and the controller reconnects.
    report = PlaybackError{kStreamEndedCode, std::string(kStreamEndedMessage)};
  } else if (end.reason == MPV_END_FILE_REASON_ERROR) {
    report = PlaybackError{code, "Playback failed: " + std::string(mpv_error_string(code))};
  }

  forgetSource();
  playing_ = false;
  setPauseQuietly(true);
  stopQuietly(handle_);  // no further playlist entries start on their own

  auto alive = alive_;
  publishCurrent();
  if (report && *alive && handle_) publishError(*report);
}

void MpvAudioPlayer::readMetadata() {
  // Read now: the engine reports only changes, and a reload of the same stream may bring back
  // the title the last report gave.
  mpv_node metadata;
  if (mpv_get_property(handle_, "metadata", MPV_FORMAT_NODE, &metadata) < 0) return;
  engineTitle_ = titleOf(metadata);
  mpv_free_node_contents(&metadata);
}

void MpvAudioPlayer::onMetadata(const mpv_event& event) {
  const auto* property = static_cast<const mpv_event_property*>(event.data);
  engineTitle_.reset();
  if (property->format == MPV_FORMAT_NODE && property->data) {
    engineTitle_ = titleOf(*static_cast<const mpv_node*>(property->data));
  }
  // Until our source is loaded the engine may still describe the one before it.
  if (phase_ == Phase::loaded) publishStreamTitle(engineTitle_);
}

void MpvAudioPlayer::onLogMessage(const mpv_event& event) {
  const auto& message = *static_cast<const mpv_event_log_message*>(event.data);
  std::string text = message.text ? message.text : "";
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  if (!text.empty()) g_debug("mpv %s: %s", message.prefix, text.c_str());
}

}  // namespace tavirel
