// A URL opener that records what it was asked to open and answers as told.
#pragma once

#include <string>
#include <vector>

#include "app/platform/network/url_opener.h"

namespace tavirel::testing {

class RecordingUrlOpener : public UrlOpener {
 public:
  async::Task<bool> openUri(std::string uri) override {
    uris.push_back(std::move(uri));
    co_return succeed;
  }
  async::Task<bool> openFile(std::filesystem::path file) override {
    files.push_back(std::move(file));
    co_return succeed;
  }

  std::vector<std::string> uris;
  std::vector<std::filesystem::path> files;
  bool succeed = true;
};

}  // namespace tavirel::testing
