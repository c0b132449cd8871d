// The desktop's media controls over D-Bus: the two MPRIS 2 interfaces ("org.mpris.MediaPlayer2"
// and its ".Player") at /org/mpris/MediaPlayer2 on the session bus, under the bus name
// org.mpris.MediaPlayer2.tavirel, or ".tavirel.instance<pid>" when another instance holds that.
// The skeletons are generated from mpris.xml at build time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/system/media_controls.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _MprisMediaPlayer2 MprisMediaPlayer2;
typedef struct _MprisMediaPlayer2Player MprisMediaPlayer2Player;

namespace tavirel {

class MprisService final : public MediaControls {
 public:
  // What the window does for the controls; each may be empty.
  struct WindowCommands {
    // Brings the window to the front.
    std::function<void()> raise;
    // Ends the program the way closing its window does.
    std::function<void()> quit;
  };

  static constexpr const char* kBusName = "org.mpris.MediaPlayer2.tavirel";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  explicit MprisService(WindowCommands window);
  ~MprisService() override;

  async::Task<void> start(MediaCommands commands) override;
  void show(const MediaControlState& state) override;
  void stop() override;

  // The bus name held, once started.
  const std::string& busName() const { return busName_; }

 private:
  // Writes `state_` to the skeleton.
  void exportState();
  // The track's "Metadata" for `state`, a floating value.
  static GVariant* metadataOf(const MediaControlState& state);
  void volumeSetFromBus();
  static std::string trackIdFor(const std::string& stationId);

  WindowCommands window_;
  MediaCommands commands_;
  GDBusConnection* connection_ = nullptr;
  MprisMediaPlayer2* root_ = nullptr;
  MprisMediaPlayer2Player* player_ = nullptr;
  std::string busName_;
  MediaControlState state_;
  // What the skeleton was last given; none before the first export.
  std::optional<MediaControlState> exported_;
  // Set while the program itself writes the skeleton's properties, so that a change made here
  // is not taken for a listener's request.
  bool writing_ = false;
  // The volume the bus shows as far as the program knows: what it wrote there last.
  double busVolume_ = 1.0;
  bool started_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  friend struct MprisHandlers;
};

}  // namespace tavirel
