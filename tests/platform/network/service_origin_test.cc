#include "app/platform/network/service_origin.h"

#include <gtest/gtest.h>

namespace tavirel {
namespace {

TEST(ServiceOriginTest, OriginTextLeavesOutDefaultPortsAndBracketsIpv6) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cloud.example", "https://cloud.example"},
      {"https://cloud.example:443/ignored/path", "https://cloud.example"},
      {"https://cloud.example:8443", "https://cloud.example:8443"},
      {"http://localhost:80", "http://localhost"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"https://[::1]:8443", "https://[::1]:8443"},
  };
  for (const auto& [setting, text] : cases)
    EXPECT_EQ(parseApiBase(setting).text(), text) << setting;
}

}  // namespace
}  // namespace tavirel
