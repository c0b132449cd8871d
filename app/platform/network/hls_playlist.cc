/*
 * Splits playlist text into classified lines, and a tag's value into attributes, as views into the
 * caller's text. Each line keeps its text and its end apart, so joining them in order gives back
 * the input after the byte order mark. Attributes are not read during the split; a caller passes
 * on the tag value of a line it cares about. Only the map form copies, so it alone may outlive the
 * text.
 */
#include "app/platform/network/hls_playlist.h"

#include <algorithm>

#include "app/platform/base/ascii_text.h"

namespace tavirel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

HlsLine classify(std::string_view text, std::string_view end) {
  HlsLine line;
  line.text = text;
  line.end = end;
  line.content = asciiTrim(text);
  if (line.content.empty()) return line;
  if (line.content.front() != '#') {
    line.kind = HlsLine::Kind::kUri;
  } else if (line.content.starts_with("#EXT")) {
    line.kind = HlsLine::Kind::kTag;
    const std::string_view tag = line.content.substr(1);
    const std::size_t colon = tag.find(':');
    // Without a colon the position is npos, and substr then takes the whole tag as its name.
    line.tagName = tag.substr(0, colon);
    if (colon != std::string_view::npos) line.tagValue = tag.substr(colon + 1);
  } else {
    line.kind = HlsLine::Kind::kComment;
  }
  return line;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

HlsPlaylist readHlsPlaylist(std::string_view text) {
  HlsPlaylist playlist;
  if (text.starts_with(kByteOrderMark)) {
    playlist.byteOrderMark = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t start = 0;
  // For "a\r\nb" the first pass finds newline 2, next 3 and stop 1, giving text "a" and end
  // "\r\n"; the second gives "b" with an empty end. A break at the very end of the text adds no
  // blank line after it.
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    // A carriage return belongs to the line end only right before the break (or the end).
    if (stop > start && text[stop - 1] == '\r') --stop;
    playlist.lines.push_back(
        classify(text.substr(start, stop - start), text.substr(stop, next - stop)));
    start = next;
  }
  return playlist;
}

std::vector<HlsAttribute> readHlsAttributes(std::string_view text) {
  std::vector<HlsAttribute> attributes;
  std::size_t i = 0;
  // Each pass reads one list item and leaves `i` after the comma that ends it.
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t nameStart = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    const std::size_t nameEnd = i;
    const std::size_t comma = std::min(text.find(',', i), text.size());
    if (nameEnd == nameStart || i == text.size() || text[i] != '=') {
      // The skip stops at a comma even inside quotes: for uri="a,B=1" the name is refused for its
      // lower case, and the remainder B=1" is then dropped for its quote. With no comma left, i
      // passes the end and the loop stops.
      i = comma + 1;
      continue;
    }
    const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    const std::size_t valueStart = i + 1;
    if (valueStart < text.size() && text[valueStart] == '"') {
      const std::size_t closing = text.find('"', valueStart + 1);
      // Everything after an unclosed quote is inside it: nothing further can be read.
      if (closing == std::string_view::npos) break;
      attributes.push_back({name, text.substr(valueStart + 1, closing - valueStart - 1),
                            text.substr(valueStart, closing + 1 - valueStart)});
      // The search starts at the closing quote, so commas inside the value are passed over. In
      // URI="a,b",X=1 the quotes are at 4 and 8, the value is a,b and i becomes 10, the X.
      i = std::min(text.find(',', closing), text.size()) + 1;
      continue;
    }
    const std::string_view value = text.substr(valueStart, comma - valueStart);
    // A quote inside an unquoted value is not part of any well-formed attribute.
    if (value.find('"') == std::string_view::npos) attributes.push_back({name, value, value});
    i = comma + 1;
  }
  return attributes;
}

std::map<std::string, std::string> hlsAttributes(std::string_view text) {
  std::map<std::string, std::string> attributes;
  for (const HlsAttribute& attribute : readHlsAttributes(text)) {
    attributes[std::string(attribute.name)] = std::string(attribute.value);
  }
  return attributes;
}

}  // namespace tavirel
