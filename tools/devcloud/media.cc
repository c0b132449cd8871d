/*
 * Synthesises the demo cloud's sound and logos, keeps them in a folder per version and length, and
 * loads them into memory. prepareMedia drives it: when the folder lacks its completion mark,
 * generateInto builds a set in a private working folder, handing ffmpeg tone formulas written as
 * text, and the result is renamed into place. Loading then cuts the MP3 and AAC data into frame
 * tables and reads the HLS segments in playlist order. Encoder settings and indexers belong
 * together, because an indexer stops at the first bytes that are not a frame.
 */
#include "tools/devcloud/media.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/devcloud/catalogue_data.h"

namespace tavirel::devcloud {

namespace fs = std::filesystem;

// With frames at 0, 417 and 835, offset 418 gives 835 and 836 wraps to 0. The binary search needs
// the ascending order that both indexers produce.
std::size_t AudioLoop::frameAtOrAfter(std::size_t offset) const {
  auto at = std::lower_bound(frameOffsets.begin(), frameOffsets.end(), offset);
  return at == frameOffsets.end() ? 0 : *at;
}

namespace {

// Bumped whenever what is generated changes, so an old set is not reused.
constexpr const char* kMediaVersion = "v1";

struct Durations {
  int mp3Seconds;
  int aacSeconds;
  int hlsSegments;
};

// HLS length is counted in segments: at 4 seconds each, the full set gets 60 seconds and the quick
// one 24.
Durations durationsFor(bool quick) {
  return quick ? Durations{12, 12, 6} : Durations{180, 120, 15};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the encoder to completion; its complaint becomes the error text.
void runFfmpeg(const std::string& program, std::vector<std::string> arguments) {
  // The insertion comes before the loop below takes pointers into the strings, because growing the
  // vector moves them. -nostdin keeps the encoder off the terminal.
  arguments.insert(arguments.begin(),
                   {program, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar* standardError = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, argv.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, &standardError, &status, &error);
  std::string complaint = standardError ? standardError : "";
  g_free(standardError);
  if (!ran) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("Cannot start " + program + ": " + text);
  }
  // A program that started can still have failed: a non-zero exit or a death by signal becomes an
  // error here.
  if (!g_spawn_check_wait_status(status, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(program + " failed (" + text + "): " + complaint);
  }
}

// Tunes as sample expressions: a plucked pentatonic melody over a slowly pulsing drone, a
// brighter arpeggio with a little hiss, and slow triads that change every four seconds.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement containing `from` is not
  // expanded again. `from` must not be empty, as that matches everywhere.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Two notes a second: the step runs 0, 3, 6, 1, 4, 7, 2, 5, and the semitone formula maps steps 0
// to 7 to 0, 2, 4, 7, 9, 12, 14, 16. At 0.5 s the step is 3, so the note lies 7 semitones above
// 220 Hz, near 330 Hz.
std::string melodySource(int seconds) {
  const std::string step = "mod(3*floor(mod(2*t,8)),8)";
  const std::string semitone = replaceAll("(2*M+gte(M,3)+gte(M,5))", "M", step);
  const std::string melody = "0.3*exp(-3*mod(2*t,1))*sin(2*PI*t*220*pow(2," + semitone + "/12))";
  const std::string left = melody + "+0.1*sin(2*PI*110*t)*(0.6+0.4*sin(2*PI*0.25*t))";
  const std::string right = melody + "+0.1*sin(2*PI*110.5*t)*(0.6+0.4*sin(2*PI*0.2*t))";
  // The quotes keep commas inside mod() and pow() from ending the filter; the bar separates the
  // left from the right channel.
  return "aevalsrc=exprs='" + left + "|" + right + "':s=44100:d=" + std::to_string(seconds);
}

// Eight notes in three seconds, with steps 0, 5, 2, 7, 4, 1, 6, 3, so 12 and 120 seconds both hold
// whole rounds.
std::string arpeggioSource(int seconds) {
  const std::string step = "mod(5*floor(mod(t*8/3,8)),8)";
  const std::string semitone = replaceAll("(2*M+gte(M,3)+gte(M,5))", "M", step);
  const std::string voice =
      "0.25*exp(-4*mod(t*8/3,1))*sin(2*PI*t*261.63*pow(2," + semitone + "/12))";
  const std::string hiss = "0.015*(2*random(0)-1)";
  return "aevalsrc=exprs='" + voice + "+" + hiss + "|" + voice + "+" + hiss +
         "':s=44100:d=" + std::to_string(seconds);
}

std::string chordSource(int seconds) {
  const std::string root = "196*pow(2,mod(5*floor(mod(t/4,4)),12)/12)";
  const std::string chord = "0.12*(sin(2*PI*t*R)+sin(2*PI*t*R*1.26)+sin(2*PI*t*R*1.5))";
  const std::string channel = replaceAll(chord, "R", root);
  return "aevalsrc=exprs='" + channel + "|" + channel + "':s=44100:d=" + std::to_string(seconds);
}

// A 128 × 128 PNG: a diagonal gradient between two colours of a palette with a light ring.
void writeLogo(const fs::path& file, int index) {
  static const guint32 kPalette[] = {0x4F93F6, 0xF2994A, 0x27AE60, 0xEB5757, 0x9B51E0,
                                     0x2D9CDB, 0xF2C94C, 0x219653, 0xBB6BD9, 0x56CCF2};
  // The two colours always differ: 7i + 3 minus i is 6i + 3, which is odd and so no multiple of
  // 10. Index 0 pairs entries 0 and 3.
  const guint32 from = kPalette[index % std::size(kPalette)];
  const guint32 to = kPalette[(index * 7 + 3) % std::size(kPalette)];
  constexpr int kSize = 128;
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kSize, kSize);
  if (!image) throw std::runtime_error("Cannot create a logo image");
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  // Radii run from 28 to 52; with 5 pixels on either side the widest ring stays inside the half
  // width of 64.
  const double ring = 28 + (index % 5) * 6;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double mix = (x + y) / (2.0 * (kSize - 1));
      const double dx = x - kSize / 2.0, dy = y - kSize / 2.0;
      const bool onRing = std::abs(std::sqrt(dx * dx + dy * dy) - ring) < 5;
      guchar* p = pixels + y * stride + x * 3;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        const double value = a + (b - a) * mix;
        p[c] = static_cast<guchar>(onRing ? 255 - (255 - value) * 0.3 : value);
      }
    }
  }
  fs::create_directories(file.parent_path());
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("Cannot write " + file.string() + ": " + text);
  }
}

void generateInto(const fs::path& dir, const MediaOptions& options) {
  const Durations d = durationsFor(options.quick);
  // Neither a Xing frame nor an ID3 tag is written: indexMp3 throws when the data opens with a
  // tag, and would count a Xing frame as playing time.
  runFfmpeg(options.ffmpeg, {"-f", "lavfi", "-i", melodySource(d.mp3Seconds), "-c:a", "libmp3lame",
                             "-b:a", "128k", "-ar", "44100", "-ac", "2", "-write_xing", "0",
                             "-id3v2_version", "0", "-f", "mp3", (dir / "tones.mp3").string()});
  runFfmpeg(options.ffmpeg,
            {"-f", "lavfi", "-i", arpeggioSource(d.aacSeconds), "-c:a", "aac", "-b:a", "96k", "-ar",
             "44100", "-ac", "2", "-f", "adts", (dir / "tones.aac").string()});
  fs::create_directories(dir / "hls");
  // List size 0 keeps all segments in the playlist; with a limit the early ones would drop out and
  // parseSegmentList would miss them.
  runFfmpeg(options.ffmpeg, {"-f",
                             "lavfi",
                             "-i",
                             chordSource(d.hlsSegments * static_cast<int>(kHlsSegmentSeconds)),
                             "-c:a",
                             "aac",
                             "-b:a",
                             "64k",
                             "-ar",
                             "44100",
                             "-ac",
                             "2",
                             "-f",
                             "hls",
                             "-hls_time",
                             std::to_string(static_cast<int>(kHlsSegmentSeconds)),
                             "-hls_list_size",
                             "0",
                             "-hls_segment_type",
                             "mpegts",
                             "-hls_segment_filename",
                             (dir / "hls" / "seg-%03d.ts").string(),
                             (dir / "hls" / "source.m3u8").string()});
  for (int i = 0; i < kLogoCount; ++i) writeLogo(dir / "logos" / logoPath(i), i);
  // Written last: its presence marks a complete set.
  std::ofstream(dir / "complete") << kMediaVersion << "\n";
}

}  // namespace

// A duration waits in `pending` for the next line that is neither empty nor a tag, and is then
// used up: "#EXTINF:4.000000," followed by "seg-000.ts" gives one entry of 4 seconds. A name
// without a positive duration is skipped.
std::vector<std::pair<std::string, double>> parseSegmentList(const std::string& playlist) {
  std::vector<std::pair<std::string, double>> segments;
  std::istringstream lines(playlist);
  std::string line;
  double pending = -1;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#EXTINF:", 0) == 0) {
      pending = g_ascii_strtod(line.c_str() + 8, nullptr);
    } else if (!line.empty() && line[0] != '#' && pending > 0) {
      segments.emplace_back(line, pending);
      pending = -1;
    }
  }
  return segments;
}

// Walks from header to header and stops at the first frame that is malformed or cut off; `at` then
// marks where the data is trimmed. The playing time applies the last frame's sample rate to the
// whole file, so the rate must not change within it.
AudioLoop indexMp3(std::string bytes) {
  static const int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRates[] = {44100, 48000, 32000};
  AudioLoop loop;
  std::size_t at = 0;
  int sampleRate = 0;
  while (at + 4 <= bytes.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // MPEG-1 (version bits 11), Layer III (layer bits 01).
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) break;
    const int bitrate = (h[2] >> 4) < 15 ? kBitrates[h[2] >> 4] : 0;
    const int rateIndex = (h[2] >> 2) & 3;
    if (bitrate == 0 || rateIndex == 3) break;
    sampleRate = kRates[rateIndex];
    // At 128 kbit/s and 44100 Hz the division gives 417 bytes, or 418 with the padding bit set.
    const std::size_t length = 144 * bitrate * 1000 / sampleRate + ((h[2] >> 1) & 1);
    if (at + length > bytes.size()) break;
    loop.frameOffsets.push_back(at);
    at += length;
  }
  if (loop.frameOffsets.empty()) throw std::runtime_error("No MP3 frames in the demo audio");
  bytes.resize(at);
  loop.bytes = std::move(bytes);
  loop.seconds = loop.frameOffsets.size() * 1152.0 / sampleRate;
  return loop;
}

AudioLoop indexAdts(std::string bytes) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  AudioLoop loop;
  std::size_t at = 0;
  int sampleRate = 0;
  while (at + 7 <= bytes.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    const int rateIndex = (h[2] >> 2) & 0xF;
    if (rateIndex >= static_cast<int>(std::size(kRates))) break;
    sampleRate = kRates[rateIndex];
    // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x20 and 0x1F,
    // give 32 * 8 + 0 = 256.
    const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
    // A length under 7 cannot cover the header, and zero would keep `at` in place for ever.
    if (length < 7 || at + length > bytes.size()) break;
    loop.frameOffsets.push_back(at);
    at += length;
  }
  if (loop.frameOffsets.empty()) throw std::runtime_error("No ADTS frames in the demo audio");
  bytes.resize(at);
  loop.bytes = std::move(bytes);
  loop.seconds = loop.frameOffsets.size() * 1024.0 / sampleRate;
  return loop;
}

DemoMedia prepareMedia(const MediaOptions& options) {
  const fs::path dir = options.dataDir / (std::string("media-") + kMediaVersion +
                                          (options.quick ? "-quick" : "-full"));
  if (!fs::exists(dir / "complete")) {
    // A half-made set from an interrupted run is made again from scratch, out of sight.
    const fs::path work = dir.string() + ".part-" + std::to_string(getpid());
    fs::remove_all(work);
    fs::create_directories(work);
    try {
      generateInto(work, options);
    } catch (...) {
      // Cleaning up must not throw here, or its error would replace the real cause.
      std::error_code ignored;
      fs::remove_all(work, ignored);
      throw;
    }
    // Another instance may have finished the same set meanwhile: then its copy stays.
    std::error_code taken;
    if (fs::exists(dir / "complete")) {
      fs::remove_all(work);
    } else {
      // A folder without the mark is incomplete, and rename cannot replace a folder that has
      // content. The working folder lies beside it, so the move stays on one file system.
      fs::remove_all(dir);
      fs::rename(work, dir, taken);
      // Losing the race is fine when the other instance's set is complete; otherwise the rename
      // error is reported.
      if (taken) {
        fs::remove_all(work);
        if (!fs::exists(dir / "complete")) {
          throw std::runtime_error("Cannot place the demo media in " + dir.string() + ": " +
                                   taken.message());
        }
      }
    }
  }

  DemoMedia media;
  media.mp3 = indexMp3(readFile(dir / "tones.mp3"));
  media.aac = indexAdts(readFile(dir / "tones.aac"));
  for (const auto& [name, seconds] : parseSegmentList(readFile(dir / "hls" / "source.m3u8"))) {
    if (name.find('/') != std::string::npos) throw std::runtime_error("Unexpected segment " + name);
    media.hls.push_back({readFile(dir / "hls" / name), seconds});
  }
  // The encoder ends with a sliver of a segment when the audio does not divide evenly; a
  // live loop plays better without it.
  if (media.hls.size() > 1 && media.hls.back().seconds < kHlsSegmentSeconds / 2) {
    media.hls.pop_back();
  }
  if (media.hls.empty()) throw std::runtime_error("The demo HLS playlist has no segments");
  for (int i = 0; i < kLogoCount; ++i) {
    // Keyed by the same logoPath text that DevCloud::handle looks up.
    media.logos[logoPath(i)] = readFile(dir / "logos" / logoPath(i));
  }
  return media;
}

}  // namespace tavirel::devcloud
