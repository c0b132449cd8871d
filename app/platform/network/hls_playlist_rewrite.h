// Rewriting the addresses an HLS playlist names, so that a relay can stand between the audio
// engine and every source a playlist leads to (variants, renditions, segments, keys and
// initialisation sections), not only those given relative to the playlist.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavirel {

// True for an answer that carries an HLS playlist: one of the HLS media types, or, whatever
// the type, an address whose path ends in ".m3u8" (any case).
bool isHlsPlaylist(const std::optional<std::string>& mimeType, std::string_view url);

// `text` with every reference it makes (URI lines and URI attributes of tags, as
// readHlsAttributes reads them) resolved against `playlistUrl` and passed through `relayed`; a
// relayed attribute is written URI="…". A reference that does not resolve to an http or https
// address, that `relayed` declines, or whose relayed address holds a quote and so cannot go
// into an attribute, is left as written, and so is everything else: line ends, blanks around a
// reference, comments, and a byte order mark.
std::string rewriteHlsPlaylist(
    std::string_view text, const std::string& playlistUrl,
    const std::function<std::optional<std::string>(const std::string& absolute)>& relayed);

}  // namespace tavirel
