// How stream addresses in failure messages are cut down before they reach the error log.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/controller/playback_error_log.h"

namespace tavirel {
namespace {

TEST(ReduceStreamAddressesTest, AddressesEndAtWhitespaceAndKeepSchemeHostAndPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://a.example/x", "http://a.example/x"},
      {"https://a.example:8000", "https://a.example"},
      {"(see http://a.example/p), ok", "(see http://a.example/p), ok"},
      {"(see http://a.example/p?q=1), ok", "(see http://a.example/p ok"},
      {"xhttp://a.example/p#frag", "xhttp://a.example/p"},
      {"httphttps://a.example/p?q", "httphttps://a.example/p"},
      // Only the six ASCII white-space characters end an address.
      {"a\thttp://h.example/1?q\tb", "a\thttp://h.example/1\tb"},
      {"http://h.example/1?q\nhttp://h.example/2?q\r\n",
       "http://h.example/1\nhttp://h.example/2\r\n"},
      {"http://h.example/1?q\vx\fhttp://h.example/2?q",
       "http://h.example/1\vx\fhttp://h.example/2"},
      {"http://h.example/\xc3\xa9?q", "http://h.example/%C3%A9"},
      // Not addresses: the scheme is lower case and something must follow "//".
      {"HTTP://a.example/x?q", "HTTP://a.example/x?q"},
      {"http:// a.example", "http:// a.example"},
      {"ends with http://", "ends with http://"},
      {"ftp://a.example/x?q https:/a", "ftp://a.example/x?q https:/a"},
      {"", ""},
      // An address without a host.
      {"bad http:///path?q end", "bad [stream URL] end"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(reduceStreamAddresses(in), out) << in;
}

TEST(ReduceStreamAddressesTest, VeryLongAddressesAreReducedWhole) {
  const std::string path(100000, 'a');
  EXPECT_EQ(reduceStreamAddresses("lost http://u@radio.example:81/" + path + "?t=1 at " + path),
            "lost http://radio.example/" + path + " at " + path);
  EXPECT_EQ(reduceStreamAddresses("http://" + path), "http://" + path);
}

}  // namespace
}  // namespace tavirel
