/*
 * Mirrors a playback state onto D-Bus skeleton objects and turns calls and property writes from
 * the bus into the window's and the player's callbacks. show() stores the state and exportState()
 * writes it to the player skeleton, so a state shown before start() is published as soon as the
 * skeletons exist. `writing_` separates the program's own property writes from those of bus
 * clients. An object can be started once, and stop() is final. Because start() suspends, it shares
 * the `alive_` flag and checks it after a wait before it touches members again.
 */
#include "app/platform/system/mpris_service.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/platform/base/errors.h"
#include "mpris_generated.h"

namespace tavirel {

namespace {
constexpr const char* kIdentity = "Tavirel FM";
constexpr const char* kDesktopEntry = "com.vantorel.tvfm";
constexpr const char* kTrackPrefix = "/com/vantorel/tvfm/station/";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// RequestName: fail rather than queue; its answer when the name is ours.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

const char* statusName(MediaPlaybackStatus status) {
  switch (status) {
    case MediaPlaybackStatus::playing:
      return "Playing";
    case MediaPlaybackStatus::paused:
      return "Paused";
    case MediaPlaybackStatus::stopped:
      return "Stopped";
  }
  // Reached only by a value outside the enumerators; with no default case above, a compiler can
  // warn about an enumerator that is not handled.
  return "Stopped";
}

// A D-Bus string holds valid UTF-8 without NULs; texts from outside may be neither.
std::string busText(const std::string& text) {
  // Length -1 reads up to the first NUL, so text behind one is dropped. Invalid bytes become
  // U+FFFD, and the result is a new string to free.
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

// Takes ownership of `error`: the message is copied before it is freed, and the caller must not
// use the pointer again. A null `error` gives the fallback text.
Error failureOf(GError* error) {
  Error failure(error && error->message ? error->message : "unknown D-Bus failure");
  if (error) g_error_free(error);
  return failure;
}

// Asks the bus for `name`; true when it is ours now, false when someone else holds it.
async::Task<bool> requestName(GDBusConnection* connection, std::string name) {
  // `name` is a by-value parameter, so it lives in the coroutine frame and the reference captured
  // here stays valid across the wait.
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
  });
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(connection, result, &error);
  if (!reply) throw failureOf(error);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Only the primary-owner answer counts; on any other, start() tries its second name or gives up.
  co_return answer == kPrimaryOwner;
}

// An empty callback is skipped, because the window need not supply each command and calling an
// empty std::function throws.
void run(const std::function<void()>& command) {
  if (command) command();
}
}  // namespace

// The skeletons' signal handlers; the service is their user data.
struct MprisHandlers {
  // `data` is the `this` that start() passed when connecting, so handlers must be disconnected
  // before the service is gone; stop() does that.
  static MprisService& of(gpointer data) { return *static_cast<MprisService*>(data); }

  // The reply goes out before the command runs, so the caller has its answer whatever the command
  // does to the program. TRUE tells the skeleton that the call was handled; on FALSE it would
  // answer with an unknown-method error.
  static gboolean raise(MprisMediaPlayer2* object, GDBusMethodInvocation* call, gpointer data) {
    mpris_media_player2_complete_raise(object, call);
    run(of(data).window_.raise);
    return TRUE;
  }
  static gboolean quit(MprisMediaPlayer2* object, GDBusMethodInvocation* call, gpointer data) {
    mpris_media_player2_complete_quit(object, call);
    run(of(data).window_.quit);
    return TRUE;
  }

  // Each command answers at once; its effect shows in the properties afterwards.
#define TAVIREL_MPRIS_COMMAND(method, field)                                           \
  static gboolean method(MprisMediaPlayer2Player* object, GDBusMethodInvocation* call, \
                         gpointer data) {                                              \
    mpris_media_player2_player_complete_##method(object, call);                        \
    run(of(data).commands_.field);                                                     \
    return TRUE;                                                                       \
  }
  // The first argument names both the handler and the generated completion function, the second
  // the callback's field in MediaCommands; they differ only for play_pause.
  TAVIREL_MPRIS_COMMAND(next, next)
  TAVIREL_MPRIS_COMMAND(previous, previous)
  TAVIREL_MPRIS_COMMAND(pause, pause)
  TAVIREL_MPRIS_COMMAND(play_pause, playPause)
  TAVIREL_MPRIS_COMMAND(stop, stop)
  TAVIREL_MPRIS_COMMAND(play, play)
#undef TAVIREL_MPRIS_COMMAND

  // A live stream has no position to seek to.
  static gboolean seek(MprisMediaPlayer2Player* object, GDBusMethodInvocation* call, gint64,
                       gpointer) {
    // Completing the call without acting spares the caller a timeout; CanSeek is exported as false
    // as well.
    mpris_media_player2_player_complete_seek(object, call);
    return TRUE;
  }
  static gboolean setPosition(MprisMediaPlayer2Player* object, GDBusMethodInvocation* call,
                              const gchar*, gint64, gpointer) {
    mpris_media_player2_player_complete_set_position(object, call);
    return TRUE;
  }
  static gboolean openUri(MprisMediaPlayer2Player*, GDBusMethodInvocation* call, const gchar*,
                          gpointer) {
    // The error is the reply here, so the call is not completed too; TRUE still marks it as
    // handled and keeps the skeleton from sending a second answer.
    g_dbus_method_invocation_return_dbus_error(call, "org.mpris.MediaPlayer2.Tavirel.NotSupported",
                                               "Stations are chosen in the program");
    return TRUE;
  }

  // Runs for the program's own writes as well as for those from the bus; volumeSetFromBus() tells
  // them apart.
  static void volumeChanged(GObject*, GParamSpec*, gpointer data) {
    of(data).volumeSetFromBus();
  }
  static void rateChanged(GObject* object, GParamSpec*, gpointer data) {
    // Radio plays at one rate only; a listener's other value is put back.
    auto* player = MPRIS_MEDIA_PLAYER2_PLAYER(object);
    // Writing the rate raises the notification again. If a client sets 2.0, this run writes 1.0,
    // and the next one finds 1.0 and ends the chain.
    if (!of(data).writing_ && mpris_media_player2_player_get_rate(player) != 1.0) {
      mpris_media_player2_player_set_rate(player, 1.0);
    }
  }
};

MprisService::MprisService(WindowCommands window) : window_(std::move(window)) {}

// The flag is cleared first, so that a start() still suspended finds out when it resumes and
// leaves the members alone.
MprisService::~MprisService() {
  *alive_ = false;
  stop();
}

// A second call, or one after stop(), returns without error and ignores its `commands`. `started_`
// stays set after a failure too, so each object gets one attempt. When exporting or naming fails,
// stop() undoes what was set up before the error reaches the caller.
async::Task<void> MprisService::start(MediaCommands commands) {
  if (started_ || stopped_) co_return;
  started_ = true;
  commands_ = std::move(commands);
  // This copy lives in the coroutine frame and outlasts the service, so the flag can be read even
  // after the destructor has run.
  const std::shared_ptr<bool> alive = alive_;

  async::AsyncResult got = co_await async::gio([](GAsyncReadyCallback done, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, done, data);
  });
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(got, &error);
  if (!connection) throw failureOf(error);
  // `alive` is tested first because `stopped_` is a member and may be gone. The connection is not
  // stored yet, so stop() could not have released it and it is released here.
  if (!*alive || stopped_) {
    g_object_unref(connection);
    co_return;
  }
  connection_ = connection;
  // The controls are not worth the program: should the bus go away, playing and a running
  // recording go on (GLib would otherwise end the process).
  g_dbus_connection_set_exit_on_close(connection_, FALSE);

  root_ = mpris_media_player2_skeleton_new();
  player_ = mpris_media_player2_player_skeleton_new();
  // An empty list, ended by null as GLib expects of string arrays, for both URI schemes and MIME
  // types.
  const gchar* const none[] = {nullptr};
  writing_ = true;
  // A capability is advertised only when the window supplied the callback, so clients do not offer
  // a button that would do nothing.
  mpris_media_player2_set_can_quit(root_, window_.quit != nullptr);
  mpris_media_player2_set_can_raise(root_, window_.raise != nullptr);
  mpris_media_player2_set_has_track_list(root_, FALSE);
  mpris_media_player2_set_identity(root_, kIdentity);
  mpris_media_player2_set_desktop_entry(root_, kDesktopEntry);
  mpris_media_player2_set_supported_uri_schemes(root_, none);
  mpris_media_player2_set_supported_mime_types(root_, none);
  mpris_media_player2_player_set_rate(player_, 1.0);
  mpris_media_player2_player_set_minimum_rate(player_, 1.0);
  mpris_media_player2_player_set_maximum_rate(player_, 1.0);
  mpris_media_player2_player_set_position(player_, 0);
  mpris_media_player2_player_set_can_seek(player_, FALSE);
  mpris_media_player2_player_set_can_control(player_, TRUE);
  writing_ = false;
  // Publishes what show() stored before the skeletons existed. The handlers are connected
  // afterwards, so these first writes reach none of them.
  exportState();

  // Passing `this` to each connection also gives stop() the key by which it disconnects them all
  // at once.
  g_signal_connect(root_, "handle-raise", G_CALLBACK(&MprisHandlers::raise), this);
  g_signal_connect(root_, "handle-quit", G_CALLBACK(&MprisHandlers::quit), this);
  g_signal_connect(player_, "handle-next", G_CALLBACK(&MprisHandlers::next), this);
  g_signal_connect(player_, "handle-previous", G_CALLBACK(&MprisHandlers::previous), this);
  g_signal_connect(player_, "handle-pause", G_CALLBACK(&MprisHandlers::pause), this);
  g_signal_connect(player_, "handle-play-pause", G_CALLBACK(&MprisHandlers::play_pause), this);
  g_signal_connect(player_, "handle-stop", G_CALLBACK(&MprisHandlers::stop), this);
  g_signal_connect(player_, "handle-play", G_CALLBACK(&MprisHandlers::play), this);
  g_signal_connect(player_, "handle-seek", G_CALLBACK(&MprisHandlers::seek), this);
  g_signal_connect(player_, "handle-set-position", G_CALLBACK(&MprisHandlers::setPosition), this);
  g_signal_connect(player_, "handle-open-uri", G_CALLBACK(&MprisHandlers::openUri), this);
  g_signal_connect(player_, "notify::volume", G_CALLBACK(&MprisHandlers::volumeChanged), this);
  g_signal_connect(player_, "notify::rate", G_CALLBACK(&MprisHandlers::rateChanged), this);

  // The objects are in place before the name is: a listener that sees the name finds them.
  GDBusInterfaceSkeleton* skeletons[] = {G_DBUS_INTERFACE_SKELETON(root_),
                                         G_DBUS_INTERFACE_SKELETON(player_)};
  // If the second export fails, stop() takes the first object off the bus again.
  for (GDBusInterfaceSkeleton* skeleton : skeletons) {
    if (!g_dbus_interface_skeleton_export(skeleton, connection_, kObjectPath, &error)) {
      Error failure = failureOf(error);
      stop();
      throw failure;
    }
  }

  // The error is set aside so that the alive check comes first: if the service was destroyed
  // during the wait, the error is dropped and stop() is not called on it.
  std::exception_ptr failed;
  try {
    std::string name = kBusName;
    bool owned = co_await requestName(connection, name);
    if (*alive && !stopped_ && !owned) {
      // Another instance has the plain name; MPRIS lets each further one add its own part.
      name += ".instance" + std::to_string(getpid());
      // For process 4711 this asks for "org.mpris.MediaPlayer2.tavirel.instance4711". There is no
      // third try.
      owned = co_await requestName(connection, name);
      if (!owned) throw Error("The bus name " + name + " is taken");
    }
    // Set only after the bus granted the name, so a non-empty `busName_` means there is a name for
    // stop() to release.
    if (*alive && !stopped_) busName_ = name;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!*alive) co_return;
  if (failed) {
    stop();
    std::rethrow_exception(failed);
  }
}

// Before the skeletons exist, or after stop(), only the stored state changes.
void MprisService::show(const MediaControlState& state) {
  if (state == state_) return;
  state_ = state;
  if (player_ && !stopped_) exportState();
}

// Writes each byte as two hex digits, because an object path element allows only letters, digits
// and underscores. Different ids give different paths: "a-1" ends in "612d31", and an empty id
// gets "_", which no hex text contains.
std::string MprisService::trackIdFor(const std::string& stationId) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = kTrackPrefix;
  // Read as unsigned, so that a byte from 0x80 up gives a first index of 8 to 15 and not a
  // negative one.
  for (unsigned char c : stationId) {
    path += kHex[c >> 4];
    path += kHex[c & 0xF];
  }
  // An object path cannot end in "/".
  if (stationId.empty()) path += "_";
  return path;
}

// With a song, the song is the title and the station the album; without one, the station's name
// moves up to the title. With no station, the NoTrack id is the only entry.
GVariant* MprisService::metadataOf(const MediaControlState& state) {
  GVariantBuilder metadata;
  g_variant_builder_init(&metadata, G_VARIANT_TYPE("a{sv}"));
  if (state.stationId) {
    const std::string track = trackIdFor(*state.stationId);
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(track.c_str()));
    const std::string station = busText(state.stationName);
    if (state.songTitle) {
      // The variant copies the text, so the temporary string may end with the statement.
      g_variant_builder_add(&metadata, "{sv}", "xesam:title",
                            g_variant_new_string(busText(*state.songTitle).c_str()));
      g_variant_builder_add(&metadata, "{sv}", "xesam:album",
                            g_variant_new_string(station.c_str()));
    } else {
      g_variant_builder_add(&metadata, "{sv}", "xesam:title",
                            g_variant_new_string(station.c_str()));
    }
    if (state.logoFile) {
      // A path that cannot become a URI, such as a relative one, gives null, and the entry is left
      // out.
      if (gchar* uri = g_filename_to_uri(state.logoFile->c_str(), nullptr, nullptr)) {
        g_variant_builder_add(&metadata, "{sv}", "mpris:artUrl", g_variant_new_string(uri));
        g_free(uri);
      }
    }
  } else {
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
  }
  return g_variant_builder_end(&metadata);
}

// Needs `player_` to exist; start() calls it after creating the skeleton, and show() checks first.
void MprisService::exportState() {
  // The track is built again only when a field of it changed (most changes are of the status
  // or the volume).
  const bool sameTrack = exported_ && exported_->stationId == state_.stationId &&
                         exported_->stationName == state_.stationName &&
                         exported_->songTitle == state_.songTitle &&
                         exported_->logoFile == state_.logoFile;
  exported_ = state_;
  // The setters notify from within the call, so the flag has to cover every write below.
  writing_ = true;
  // Unchanged values are not sent again: the skeleton compares before it queues
  // PropertiesChanged.
  mpris_media_player2_player_set_playback_status(player_, statusName(state_.status));
  // The setter takes over the floating variant, so there is nothing to free here.
  if (!sameTrack) mpris_media_player2_player_set_metadata(player_, metadataOf(state_));
  // Recorded before the write, as the value that later notifications are compared with; a state
  // volume of 1.3 is kept and shown as 1.0.
  busVolume_ = std::clamp(state_.volume, 0.0, 1.0);
  mpris_media_player2_player_set_volume(player_, busVolume_);
  mpris_media_player2_player_set_can_go_next(player_, state_.canGoNext);
  mpris_media_player2_player_set_can_go_previous(player_, state_.canGoPrevious);
  mpris_media_player2_player_set_can_play(player_, state_.canPlay);
  mpris_media_player2_player_set_can_pause(player_, state_.canPause);
  writing_ = false;
}

void MprisService::volumeSetFromBus() {
  if (writing_ || stopped_) return;
  const double asked = mpris_media_player2_player_get_volume(player_);
  // GObject does not nest "notify": a write from this handler runs it again once it returns,
  // with `writing_` long reset. That run finds the value it wrote and does nothing more.
  if (asked == busVolume_) return;
  // MPRIS allows any double; the player takes 0 to 1 and treats a negative value as 0.
  const double volume = std::isnan(asked) ? state_.volume : std::clamp(asked, 0.0, 1.0);
  // Must precede the write-back, whose own notification relies on this comparison.
  busVolume_ = volume;
  // The bus shows the value the player will take, not the one asked for.
  if (volume != asked) {
    writing_ = true;
    mpris_media_player2_player_set_volume(player_, volume);
    writing_ = false;
  }
  // Called last, after all members are settled, because the callback may come back into show() or
  // stop().
  if (commands_.setVolume) commands_.setVolume(volume);
}

// Also serves as the cleanup of a start() that failed halfway, so each member may still be null
// and a skeleton may not have been exported yet.
void MprisService::stop() {
  if (stopped_) return;
  stopped_ = true;
  GDBusInterfaceSkeleton* skeletons[] = {root_ ? G_DBUS_INTERFACE_SKELETON(root_) : nullptr,
                                         player_ ? G_DBUS_INTERFACE_SKELETON(player_) : nullptr};
  for (GDBusInterfaceSkeleton* skeleton : skeletons) {
    if (!skeleton) continue;
    // Someone else may still hold a reference to the skeleton, so dropping ours is not enough to
    // keep its signals from reaching this object.
    g_signal_handlers_disconnect_by_data(skeleton, this);
    if (connection_ && g_dbus_interface_skeleton_has_connection(skeleton, connection_)) {
      g_dbus_interface_skeleton_unexport_from_connection(skeleton, connection_);
    }
    g_object_unref(skeleton);
  }
  root_ = nullptr;
  player_ = nullptr;
  // The session connection is shared within the process and may stay open, so the name has to be
  // given back explicitly. No callback is passed, as stop() does not wait for the answer.
  if (connection_ && !busName_.empty()) {
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
  busName_.clear();
  if (connection_) g_object_unref(std::exchange(connection_, nullptr));
}

}  // namespace tavirel
