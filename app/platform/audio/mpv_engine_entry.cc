// Entry point of the audio engine module (see audio_engine_module.h): the one symbol the
// program looks up after loading it.
#include "app/platform/audio/audio_engine_module.h"
#include "app/platform/audio/mpv_audio_player.h"

extern "C" __attribute__((visibility("default"))) tavirel::AudioPlayer* tavirel_audio_engine_create(
    const char* audioOutput) {
  return new tavirel::MpvAudioPlayer(
      tavirel::MpvAudioPlayer::Options{.audioOutput = audioOutput ? audioOutput : ""});
}
