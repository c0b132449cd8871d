// The device settings part of the controller: interface language and stream proxy, kept per
// device (never synchronised) in the preference store. It hands the values in force to the
// rest of the program through the two appliers it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/controller/controller_notices.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_proxy.h"
#include "app/platform/stores/preference_store.h"

namespace tavirel {

// The proxy in force for `enabled` and the typed text (trimmed); none while disabled.
// ArgumentError with the listener's text when enabled and the text is not a usable proxy.
std::optional<HttpProxy> streamProxy(bool enabled, const std::string& text);

class DeviceSettings {
 public:
  struct Appliers {
    std::function<void(const std::string& language)> language;
    std::function<void(const std::optional<HttpProxy>& proxy)> proxy;
  };

  DeviceSettings(PreferenceStore& preferences, ControllerNotices& notices, Appliers appliers)
      : preferences_(preferences), notices_(notices), appliers_(std::move(appliers)) {}

  // Start-up: reads the stored record (anything unreadable keeps the defaults) and applies it.
  // A stored proxy that no longer validates is switched off for this run only.
  void load();
  // An argument not given keeps its value. ArgumentError for an unsupported language or an
  // invalid enabled proxy (nothing changes); FileSystemError when the record cannot be saved
  // (the values stay in effect).
  async::Task<void> update(std::optional<std::string> language, std::optional<std::string> proxy,
                           std::optional<bool> useProxy);

  const std::string& language() const { return language_; }
  bool proxyEnabled() const { return proxyEnabled_; }
  const std::string& proxyUrl() const { return proxyUrl_; }

 private:
  PreferenceStore& preferences_;
  ControllerNotices& notices_;
  Appliers appliers_;
  std::string language_ = "system";
  bool proxyEnabled_ = false;
  std::string proxyUrl_;
};

}  // namespace tavirel
