/*
 * Runs ffmpeg and ffprobe, found on the search path, as blocking child processes to make and
 * measure audio, and computes a plain byte pattern where no real audio is needed. GLib reports
 * failure through null pointers and status values, which become an exception in the tone maker, an
 * empty path in the program lookup and -1 in the probe.
 */
#include "tests/support/test_media.h"

#include <glib.h>

#include <filesystem>
#include <stdexcept>

namespace tavirel::testing {

std::string makeMp3Tone(int seconds, int kbps) {
  char* made = g_dir_make_tmp("tavirel-media-XXXXXX", nullptr);
  if (!made) throw std::runtime_error("no temporary directory for the test tone");
  const std::filesystem::path dir = made;
  g_free(made);
  const std::string file = (dir / "tone.mp3").string();
  const std::string source = "sine=frequency=440:duration=" + std::to_string(seconds);
  const std::string bitrate = std::to_string(kbps) + "k";
  const char* argv[] = {"ffmpeg",
                        "-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        source.c_str(),
                        "-c:a",
                        "libmp3lame",
                        "-b:a",
                        bitrate.c_str(),
                        "-id3v2_version",
                        "0",
                        "-write_xing",
                        "0",
                        file.c_str(),
                        nullptr};
  gint status = 0;
  const bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  gchar* contents = nullptr;
  gsize length = 0;
  // The steps run left to right and stop at the first failure, so the file is read only after
  // ffmpeg has exited with success.
  const bool read = ran && g_spawn_check_wait_status(status, nullptr) &&
                    g_file_get_contents(file.c_str(), &contents, &length, nullptr);
  // The tone is in memory by now, so the directory goes before the throw and is removed on failure
  // too.
  std::filesystem::remove_all(dir);
  if (!read) throw std::runtime_error("ffmpeg could not make the test tone");
  std::string tone(contents, length);
  g_free(contents);
  return tone;
}

std::filesystem::path systemFfmpeg() {
  gchar* found = g_find_program_in_path("ffmpeg");
  std::filesystem::path path = found ? found : "";
  g_free(found);
  return path;
}

double probedSeconds(const std::filesystem::path& file) {
  const std::string path = file.string();
  const char* argv[] = {"ffprobe", "-v",      "error",      "-show_entries", "format=duration",
                        "-of",     "csv=p=0", path.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, nullptr, &status, nullptr)) {
    return -1;
  }
  const double seconds =
      g_spawn_check_wait_status(status, nullptr) ? g_ascii_strtod(out, nullptr) : -1;
  g_free(out);
  return seconds;
}

std::string audioBytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Values stay within 0 to 250 and repeat every 251 bytes. Seed 0 begins 0, 31, 62 and reaches
    // 279 % 251 = 28 at index 9; seed 1 begins at 7.
    bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
  }
  return bytes;
}

}  // namespace tavirel::testing
