// Device settings (language, stream proxy) and the two small caches loaded at start-up.
#include <algorithm>
#include <array>

#include "app/controller/controller.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

namespace {
constexpr const char* kDeviceSettingsKey = "radio-device-settings-v1";
constexpr std::array<const char*, 11> kLanguageValues = {"system", "zh", "en", "de", "fr", "es",
                                                         "pt",     "nl", "sv", "nb", "da"};

bool isLanguageValue(const std::string& value) {
  return std::find(kLanguageValues.begin(), kLanguageValues.end(), value) != kLanguageValues.end();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// "The text form" of a stored value: strings as they are, anything else as JSON.
std::string textForm(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::optional<nlohmann::ordered_json> storedJson(const PreferenceStore& store,
                                                 const std::string& key) {
  auto text = store.get(key);
  if (!text) return std::nullopt;
  return decodeJson(*text);
}
}  // namespace

// The settings are where the listener's text becomes a proxy; playback and recording only ever
// see the parsed value, so what is saved here is what they can use.
std::optional<HttpProxy> RadioController::streamProxy(bool enabled, const std::string& text) {
  if (!enabled) return std::nullopt;
  try {
    return HttpProxy::parse(trimmed(text));
  } catch (const ArgumentError&) {
    throw ArgumentError(appText("代理必须是无账号密码的 HTTP、SOCKS4 或 SOCKS5 地址",
                                "The proxy must be an HTTP, SOCKS4, or SOCKS5 URL without "
                                "credentials"));
  }
}

void RadioController::applyStreamProxy(const std::optional<HttpProxy>& address) {
  player_->setProxy(address);
  recorder_->setProxy(address);
}

async::Task<void> RadioController::loadDeviceSettings() {
  if (auto record = storedJson(preferences_, kDeviceSettingsKey); record && record->is_object()) {
    auto language = record->find("language");
    language_ = "system";
    if (language != record->end() && isLanguageValue(textForm(*language))) {
      language_ = textForm(*language);
    }
    auto enabled = record->find("proxyEnabled");
    proxyEnabled_ = enabled != record->end() && enabled->is_boolean() && enabled->get<bool>();
    auto url = record->find("proxyUrl");
    proxyUrl_ = url == record->end() || url->is_null() ? "" : textForm(*url);
  }
  setLanguageOverride(language_);
  mediaControls_.setLanguagePreference(language_);
  try {
    applyStreamProxy(streamProxy(proxyEnabled_, proxyUrl_));
  } catch (const ArgumentError&) {
    // A stored address that is no longer acceptable (credentials, say) is switched off for
    // this run; the stored record stays as it is.
    proxyEnabled_ = false;
    applyStreamProxy(std::nullopt);
  }
  notifyListeners();
  co_return;
}

async::Task<void> RadioController::updateDeviceSettings(std::optional<std::string> language,
                                                        std::optional<std::string> proxy,
                                                        std::optional<bool> useProxy) {
  const std::string newLanguage = language.value_or(language_);
  const std::string newProxyUrl = trimmed(proxy.value_or(proxyUrl_));
  const bool newEnabled = useProxy.value_or(proxyEnabled_);
  if (!isLanguageValue(newLanguage)) {
    throw ArgumentError(appText("不支持的语言", "Unsupported language"));
  }
  const std::optional<HttpProxy> address = streamProxy(newEnabled, newProxyUrl);

  language_ = newLanguage;
  proxyEnabled_ = newEnabled;
  proxyUrl_ = newProxyUrl;
  setLanguageOverride(language_);
  applyStreamProxy(address);

  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["language"] = language_;
  record["proxyEnabled"] = proxyEnabled_;
  record["proxyUrl"] = proxyUrl_;
  if (!preferences_.set(kDeviceSettingsKey, record.dump())) {
    throw FileSystemError(appText("设备设置保存失败", "Failed to save device settings"));
  }
  mediaControls_.setLanguagePreference(language_);
  notifyListeners();
  co_return;
}

async::Task<void> RadioController::loadArtworkCache() {
  try {
    auto map = storedJson(preferences_, artworkCacheStorageKey());
    if (!map || !map->is_object()) co_return;
    for (const auto& [id, value] : map->items()) {
      if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
        artwork_[id] = ArtworkEntry{value[0].get<std::string>(), value[1].get<std::string>()};
      }
    }
  } catch (const std::exception&) {
    // A broken cache is as good as none; the next write replaces it.
  }
}

async::Task<void> RadioController::loadHiddenStationsCache() {
  try {
    auto list = storedJson(preferences_, hiddenStationsStorageKey());
    if (!list || !list->is_array()) co_return;
    std::set<std::string> hidden;
    for (const auto& id : *list) {
      if (!id.is_string()) co_return;
      hidden.insert(id.get<std::string>());
    }
    hiddenStations_ = std::move(hidden);
  } catch (const std::exception&) {
  }
}

}  // namespace tavirel
