// Reading HLS playlists: the lines as written, what each line is, and the attribute lists of
// tags. The relay's rewrite and the recorder's archive both read playlists through this, so a
// reference one of them sees is the reference the other sees.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

struct HlsLine {
  enum class Kind {
    kBlank,
    kTag,      // "#EXT…"
    kComment,  // any other line that begins with "#"
    kUri,      // anything else: a reference
  };
  Kind kind = Kind::kBlank;
  // The line as written without its end (and, on the first line, without a byte order mark).
  std::string_view text;
  // "\n", "\r\n", or on the last line "\r" or nothing.
  std::string_view end;
  // `text` without the ASCII white space around it; what a line is, is read from this.
  std::string_view content;
  // A tag's name without the "#", e.g. "EXT-X-KEY", and what follows its first ':', if anything
  // does (a tag written "#EXT-X-ENDLIST:" has an empty value, "#EXT-X-ENDLIST" none).
  std::string_view tagName;
  std::optional<std::string_view> tagValue;

  bool isTag(std::string_view name) const { return kind == Kind::kTag && tagName == name; }
};

struct HlsPlaylist {
  // The text began with a UTF-8 byte order mark. It belongs to no line; playlists must not
  // carry one, so a reader may refuse the playlist, and a writer may keep it as it was.
  bool byteOrderMark = false;
  std::vector<HlsLine> lines;
};

// `text` split into lines at "\n"; the lines point into `text`, which must outlive them. A
// single "\r" inside a line does not end it.
HlsPlaylist readHlsPlaylist(std::string_view text);

struct HlsAttribute {
  std::string_view name;
  // Without the quotes of a quoted value.
  std::string_view value;
  // The value as written, quotes included; replacing it rewrites the attribute in place.
  std::string_view written;
};

// The attributes of a tag's value, in order and pointing into `text`. An attribute is
// NAME=value with a name of A-Z, 0-9 and "-", white space allowed before the name; the value is
// either quoted, where commas are part of it and anything after the closing quote up to the
// next comma is ignored, or runs to the next comma and holds no quote. A list item that is not
// such an attribute is skipped up to the next comma; an unclosed quote ends the list.
std::vector<HlsAttribute> readHlsAttributes(std::string_view text);

// The same attributes by name, values without quotes; a later name replaces an earlier one.
std::map<std::string, std::string> hlsAttributes(std::string_view text);

}  // namespace tavirel
