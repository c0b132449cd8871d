/*
 * Puts device settings records into a fake store, or sends updates through the controller, and
 * compares what the controller reports, what proxy address the player gets and what text is left
 * in the store. Reading is lenient: a bad member falls back to its default and start-up goes on.
 * Updating is strict: a bad value throws before anything is changed, stored or notified. The last
 * test checks how the cached artwork and the hidden stations cope with broken members. The
 * language override outlives a controller, so tests that change it put it back to "system".
 */
#include <gtest/gtest.h>

#include "app/l10n/l10n.h"
#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using testing::ControllerTest;
constexpr const char* kSettingsKey = "radio-device-settings-v1";

TEST_F(ControllerTest, NoStoredSettingsMeanSystemLanguageAndNoProxy) {
  run(controller_->initialize());
  EXPECT_EQ(controller_->language(), "system");
  EXPECT_FALSE(controller_->proxyEnabled());
  EXPECT_FALSE(player_->proxyUrl());
}

TEST_F(ControllerTest, StoredSettingsAreReadLeniently) {
  struct Case {
    const char* stored;
    const char* language;
    bool proxyEnabled;
    const char* proxyUrl;
    // What the player gets is kept apart from what the controller reports: an address that is
    // switched off or refused is still reported as text, but the player has no proxy.
    std::optional<std::string> playerProxy;
  };
  // Members fall back one by one. In the second row "ja" becomes "system" and the string "true"
  // does not count as a boolean, yet the address beside them survives. Text that is no JSON object
  // gives the defaults throughout.
  const Case cases[] = {
      {R"({"language":"de","proxyEnabled":true,"proxyUrl":"socks5://127.0.0.1:1080"})", "de", true,
       "socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {R"({"language":"ja","proxyEnabled":"true","proxyUrl":"http://p:3128"})", "system", false,
       "http://p:3128", std::nullopt},
      // Credentials in a stored address: off for this run, the record untouched.
      {R"({"language":"en","proxyEnabled":true,"proxyUrl":"socks5://u:pw@127.0.0.1:1080"})", "en",
       false, "socks5://u:pw@127.0.0.1:1080", std::nullopt},
      {R"({"proxyUrl":null})", "system", false, "", std::nullopt},
      {R"([1,2])", "system", false, "", std::nullopt},
      {"not json", "system", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    store_.values[kSettingsKey] = c.stored;
    auto api = cloud_.makeApi(clock_);
    auto player = std::make_unique<testing::ScriptedAudioPlayer>();
    // Taken before the player is moved into the controller, which owns it from then on; the
    // pointer is used only while that controller lives.
    auto* rawPlayer = player.get();
    RadioController controller(
        std::move(api),
        ControllerServices{clock_, store_, paths_, [&player]() -> std::unique_ptr<AudioPlayer> {
                             return std::move(player);
                           }});
    run(controller.initialize());
    EXPECT_EQ(controller.language(), c.language) << c.stored;
    EXPECT_EQ(controller.proxyEnabled(), c.proxyEnabled) << c.stored;
    EXPECT_EQ(controller.proxyUrl(), c.proxyUrl) << c.stored;
    EXPECT_EQ(rawPlayer->proxyUrl(), c.playerProxy) << c.stored;
    // Reading must not write back the cleaned values, even when the record was unusable.
    EXPECT_EQ(store_.values[kSettingsKey], c.stored);
  }
  setLanguageOverride("system");
}

TEST_F(ControllerTest, UpdatingSettingsValidatesStoresTrimmedAndNotifies) {
  setLanguageOverride("en");
  int notified = 0;
  auto listening = controller_->addListener([&] { ++notified; });

  // Enabling with an empty stored address is refused; nothing changes.
  EXPECT_THROW(run(controller_->updateDeviceSettings({}, {}, true)), ArgumentError);
  // Refused where it is entered, so nothing saved is refused later by playback or recording.
  for (const char* bad : {"http://p:3128/?", "ftp://p", "https://p:8443", "socks5://u:p@h:1",
                          "http://h#x", "?", "socks5://127.0.0.1:0", "socks4://h:65536"}) {
    // A try block instead of EXPECT_THROW, because the message is compared too. The last two
    // addresses test the port limits: 0 and 65536 lie just outside 1 to 65535.
    try {
      run(controller_->updateDeviceSettings({}, bad, true));
      ADD_FAILURE() << bad << " accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(),
                "The proxy must be an HTTP, SOCKS4, or SOCKS5 URL without credentials");
    }
  }
  EXPECT_THROW(run(controller_->updateDeviceSettings("ja")), ArgumentError);
  EXPECT_EQ(notified, 0);
  // Uses count, since operator[] would itself create the entry.
  EXPECT_FALSE(store_.values.count(kSettingsKey));

  // A disabled proxy may keep any text.
  run(controller_->updateDeviceSettings({}, "not a url", false));
  run(controller_->updateDeviceSettings("de", "  socks5://127.0.0.1  ", true));
  EXPECT_EQ(store_.values[kSettingsKey],
            R"({"language":"de","proxyEnabled":true,"proxyUrl":"socks5://127.0.0.1"})");
  // Only the player's copy gains a port; the stored text stays as entered, apart from the trimmed
  // spaces.
  EXPECT_EQ(player_->proxyUrl(), "socks5://127.0.0.1:80");
  EXPECT_EQ(appLanguageCode(), "de");
  EXPECT_EQ(notified, 2);

  // A failed write reports it; the values stay in effect and nobody is notified.
  store_.failWrites = true;
  try {
    run(controller_->updateDeviceSettings("en", {}, false));
    ADD_FAILURE() << "write failure not reported";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), "Failed to save device settings");
  }
  // The new language and the switched-off proxy were applied before the write was tried, and its
  // failure does not roll them back.
  EXPECT_EQ(controller_->language(), "en");
  EXPECT_FALSE(player_->proxyUrl());
  EXPECT_EQ(notified, 2);
  setLanguageOverride("system");
}

TEST_F(ControllerTest, BrokenCacheMembersAreSkippedOneByOneOrAsAWhole) {
  store_.values[controller_->artworkCacheStorageKey()] =
      R"({"a":["k","12/a.png"],"b":["k","x","y"],"c":["k",7],"d":"no","e":["k2","34/e.webp"]})";
  store_.values[controller_->hiddenStationsStorageKey()] = R"(["x", 1, "y"])";
  run(controller_->initialize());
  // Only "a" and "e" are pairs of strings. "b" has three elements, "c" has a number in second
  // place and "d" is no array, so each of these is dropped alone.
  EXPECT_EQ(controller_->artwork().size(), 2u);
  EXPECT_EQ(controller_->artwork().at("e")[1], "34/e.webp");
  // Unlike the artwork, one wrong element discards this whole list, so "x" and "y" are lost with
  // the 1.
  EXPECT_TRUE(controller_->hiddenStations().empty());

  store_.values[controller_->hiddenStationsStorageKey()] = R"(["x","y"])";
  run(controller_->initialize());
  EXPECT_EQ(controller_->hiddenStations(), (std::set<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tavirel
