#include "app/screens/mini_player.h"

#include "app/screens/radio_home.h"

namespace tavirel {

MiniPlayer::MiniPlayer(RadioHome& home) : home_(home) {
  set_name("mini-player");
}

void MiniPlayer::refresh() {
  set_visible(home_.controller().currentStation().has_value());
}

void showPlayerSheet(RadioHome&) {}

}  // namespace tavirel
