#include "app/controller/device_settings.h"

#include <algorithm>
#include <array>

#include "app/l10n/l10n.h"
#include "app/platform/base/ascii_text.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

namespace {
constexpr const char* kDeviceSettingsKey = "radio-device-settings-v1";
constexpr std::array<const char*, 11> kLanguageValues = {"system", "zh", "en", "de", "fr", "es",
                                                         "pt",     "nl", "sv", "nb", "da"};

bool isLanguageValue(const std::string& value) {
  return std::find(kLanguageValues.begin(), kLanguageValues.end(), value) != kLanguageValues.end();
}

// "The text form" of a stored value: strings as they are, anything else as JSON.
std::string textForm(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}
}  // namespace

// The settings are where the listener's text becomes a proxy; playback and recording only ever
// see the parsed value, so what is saved here is what they can use.
std::optional<HttpProxy> streamProxy(bool enabled, const std::string& text) {
  if (!enabled) return std::nullopt;
  try {
    return HttpProxy::parse(std::string(asciiTrim(text)));
  } catch (const ArgumentError&) {
    throw ArgumentError(appText("代理必须是无账号密码的 HTTP、SOCKS4 或 SOCKS5 地址",
                                "The proxy must be an HTTP, SOCKS4, or SOCKS5 URL without "
                                "credentials"));
  }
}

void DeviceSettings::load() {
  const auto text = preferences_.get(kDeviceSettingsKey);
  if (auto record = text ? decodeJson(*text) : std::nullopt; record && record->is_object()) {
    auto language = record->find("language");
    language_ = "system";
    if (language != record->end() && isLanguageValue(textForm(*language))) {
      language_ = textForm(*language);
    }
    proxyEnabled_ = isTrueMember(*record, "proxyEnabled");
    auto url = record->find("proxyUrl");
    proxyUrl_ = url == record->end() || url->is_null() ? "" : textForm(*url);
  }
  setLanguageOverride(language_);
  appliers_.language(language_);
  try {
    appliers_.proxy(streamProxy(proxyEnabled_, proxyUrl_));
  } catch (const ArgumentError&) {
    // A stored address that is no longer acceptable (credentials, say) is switched off for
    // this run; the stored record stays as it is.
    proxyEnabled_ = false;
    appliers_.proxy(std::nullopt);
  }
  notices_.notify();
}

async::Task<void> DeviceSettings::update(std::optional<std::string> language,
                                         std::optional<std::string> proxy,
                                         std::optional<bool> useProxy) {
  const std::string newLanguage = language.value_or(language_);
  const std::string newProxyUrl = std::string(asciiTrim(proxy.value_or(proxyUrl_)));
  const bool newEnabled = useProxy.value_or(proxyEnabled_);
  if (!isLanguageValue(newLanguage)) {
    throw ArgumentError(appText("不支持的语言", "Unsupported language"));
  }
  const std::optional<HttpProxy> address = streamProxy(newEnabled, newProxyUrl);

  language_ = newLanguage;
  proxyEnabled_ = newEnabled;
  proxyUrl_ = newProxyUrl;
  setLanguageOverride(language_);
  appliers_.proxy(address);

  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["language"] = language_;
  record["proxyEnabled"] = proxyEnabled_;
  record["proxyUrl"] = proxyUrl_;
  if (!preferences_.set(kDeviceSettingsKey, record.dump())) {
    throw FileSystemError(appText("设备设置保存失败", "Failed to save device settings"));
  }
  appliers_.language(language_);
  notices_.notify();
  co_return;
}

}  // namespace tavirel
