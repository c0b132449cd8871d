// The one test of "a web address" the program applies to stream, playlist and request URLs.
#pragma once

#include <glib.h>

namespace tavirel {

// True for an http or https URI (scheme in any case) with a non-empty host; false for none.
inline bool isWebUri(GUri* uri) {
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme &&
         (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
         host && *host;
}

}  // namespace tavirel
