// The translation catalogue: its parser, its look-up rules and the compiled-in data.
#include "app/l10n/l10n_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

// A small catalogue that exercises every rule of the row format and of the look-up.
constexpr std::string_view kMain =
    "# comment line, and an empty line follows\n"
    "\n"
    "Hello|Hallo|Bonjour|Hola|Olá\n"
    "Two\\nlines|Zwei\\nZeilen|Deux\\nlignes|Dos\\nlíneas|Duas\\nlinhas\n"
    "{0} to {1}|{0} bis {1}|{1} depuis {0}|{0} a {1}|{0} até {1}\n"
    "{0} items|{0} Stück|{0} articles|{0} artículos|{0} itens\n"
    "{0} items (max 9)|{0} Stück (max. 9)|{0} articles (9 max.)|{0} artículos (máx. 9)|{0} itens "
    "(máx. 9)\n"
    "Cost: $5 (approx.) [{0}]*+?|Preis [{0}]| Prix [{0}] |Precio [{0}]|Preço [{0}]\n";
// Holds the same keys as the main text in another order, with the Dutch, Swedish, Norwegian and
// Danish columns. "{0} items (max 9)" is first here and fifth there, so joining the two texts by
// row number instead of by key would mix up the translations.
constexpr std::string_view kNordic =
    "{0} items (max 9)|{0} stuks (max. 9)|{0} st. (högst 9)|{0} stk. (maks. 9)|{0} stk. (højst 9)\n"
    "Hello|Hallo|Hej|Hei|Hej\n"
    "Two\\nlines|Twee\\nregels|Två\\nrader|To\\nlinjer|To\\nlinjer\n"
    "{0} to {1}|{0} tot {1}|{0} till {1}|{0} til {1}|{0} til {1}\n"
    "{0} items|{0} stuks|{0} st.|{0} stk.|{0} stk.\n"
    "Cost: $5 (approx.) [{0}]*+?|Prijs [{0}]|Pris [{0}]|Pris [{0}]|Pris [{0}]\n";

// Each test gets its own localizer, parsed afresh from the two small texts, so these tests do not
// depend on the wording of the compiled-in catalogue.
class SmallCatalogTest : public ::testing::Test {
 protected:
  Localizer localizer{parseCatalog(kMain, kNordic)};
};

TEST_F(SmallCatalogTest, MergesRowsInMainOrderWithEightTranslations) {
  const TranslationTable& table = localizer.table();
  // The order is that of the main text, whatever the Nordic one does, and the written "\n" of a
  // row has become a real line break in the key.
  EXPECT_EQ(table.keys(),
            (std::vector<std::string>{"Hello", "Two\nlines", "{0} to {1}", "{0} items",
                                      "{0} items (max 9)", "Cost: $5 (approx.) [{0}]*+?"}));
  const Translations* hello = table.find("Hello");
  ASSERT_NE(hello, nullptr);
  // The four translations of the main row come first, followed by the four of the Nordic row. This
  // position is what ties a text to its language.
  EXPECT_EQ(*hello,
            (Translations{"Hallo", "Bonjour", "Hola", "Olá", "Hallo", "Hej", "Hei", "Hej"}));
  // Columns are not trimmed.
  EXPECT_EQ((*table.find("Cost: $5 (approx.) [{0}]*+?"))[1], " Prix [{0}] ");
  // Four of the six keys contain a placeholder; "Hello" and the two-line key are found by exact
  // look-up alone.
  EXPECT_EQ(localizer.templates().size(), 4u);
}

TEST_F(SmallCatalogTest, ExactLookUpPerLanguage) {
  EXPECT_EQ(localizer.translate("de", "Hello"), "Hallo");
  // Language codes are accepted in any mix of upper and lower case, unlike the text, which has to
  // match exactly.
  EXPECT_EQ(localizer.translate("SV", "Hello"), "Hej");
  EXPECT_EQ(localizer.translate("Nb", "Hello"), "Hei");
  EXPECT_EQ(localizer.translate("nl", "Two\nlines"), "Twee\nregels");
  // A code that is not in the catalogue returns the text unchanged. That includes a listed
  // language with a region, "de-DE", and a mere prefix of one, "d": codes are neither shortened
  // nor completed.
  for (std::string_view code : {"en", "zh", "no", "nn", "", "de-DE", "d"}) {
    EXPECT_EQ(localizer.translate(code, "Hello"), "Hello") << code;
  }
  // Near misses stay English.
  for (std::string_view text :
       {"hello", "Hello.", "Hello ", " Hello", "Two lines", "Two\\nlines"}) {
    // Case, punctuation and outer spaces all count. The last text holds a backslash and an "n" as
    // two characters, which is how the row is written but not how the key is stored.
    EXPECT_EQ(localizer.translate("fr", text), text);
  }
}

TEST_F(SmallCatalogTest, TemplatesCaptureLazilyAcrossLineBreaksAndReorder) {
  // The French text is "{1} depuis {0}", so captures are placed by their number and not in the
  // order in which they were found.
  EXPECT_EQ(localizer.translate("fr", "Paris to Rome"), "Rome depuis Paris");
  // The first capture is lazy: it stops at the first " to ".
  EXPECT_EQ(localizer.translate("fr", "a to b to c"), "b to c depuis a");
  EXPECT_EQ(localizer.translate("de", "line\none to two\nthree"), "line\none bis two\nthree");
  // A text that is itself a key keeps its placeholder open in the translation, which lets a caller
  // translate first and fill in the value afterwards.
  EXPECT_EQ(localizer.translate("da", "{0} items"), "{0} stk.");
  // Both captures may be empty: the literal " to " alone is enough to match.
  EXPECT_EQ(localizer.translate("de", " to "), " bis ");
}

TEST_F(SmallCatalogTest, TemplatesAreAnchoredAtBothEnds) {
  // "{0} items" comes earlier in the catalogue and fits the start of this text, but a template has
  // to cover the text to its end, so the longer key is the one that applies.
  EXPECT_EQ(localizer.translate("de", "12 items (max 9)"), "12 Stück (max. 9)");
  EXPECT_EQ(localizer.translate("de", "12 items"), "12 Stück");
  // One extra character after the last literal is enough to leave the text in English.
  EXPECT_EQ(localizer.translate("de", "12 items!"), "12 items!");
  EXPECT_EQ(localizer.translate("de", "12 Items"), "12 Items");
}

TEST_F(SmallCatalogTest, PunctuationInKeysIsLiteral) {
  // The bar separates columns only in the catalogue rows. In a text to be translated it is an
  // ordinary character and can be part of a capture.
  EXPECT_EQ(localizer.translate("fr", "Cost: $5 (approx.) [x|y]*+?"), " Prix [x|y] ");
  // The dot of the key stands for a dot only. Read as a regular expression it would also accept
  // the "X" here.
  EXPECT_EQ(localizer.translate("fr", "Cost: $5 (approxX) [x]*+?"), "Cost: $5 (approxX) [x]*+?");
  // The capture ends at the first place where the whole literal "]*+?" follows. The first "]" is
  // followed by "*]", so it belongs to the value, and the capture is "x]*".
  EXPECT_EQ(localizer.translate("fr", "Cost: $5 (approx.) [x]*]*+?"), " Prix [x]*] ");
  // Here "]" is followed by "**+?", so the closing literal "]*+?" occurs nowhere and the text
  // stays as it is.
  EXPECT_EQ(localizer.translate("fr", "Cost: $5 (approx.) [x]**+?"), "Cost: $5 (approx.) [x]**+?");
}

TEST(TemplatePatternTest, MatchesOnlyTextsBuiltFromTheKey) {
  const TemplatePattern pattern = TemplateTranslation::patternFor("Recording · {0} MB");
  EXPECT_EQ(pattern.captureCount(), 1u);
  // The captures are views into the matched text, so that text has to outlive any use of their
  // characters. A string literal, as here, always does.
  const auto captures = pattern.match("Recording · 1.5\n MB");
  ASSERT_TRUE(captures);
  EXPECT_EQ(*captures, (std::vector<std::string_view>{"1.5\n"}));
  // The two literals are "Recording · " and " MB", so an empty value leaves two spaces between the
  // dot and "MB". With a single space, as in one of the misses below, the literals would have to
  // share it, and there is no match.
  EXPECT_EQ(*pattern.match("Recording ·  MB"), (std::vector<std::string_view>{""}));
  for (std::string_view miss : {"Recording · 1 MB ", "recording · 1 MB", "xRecording · 1 MB",
                                "Recording  1 MB", "Recording · MB", ""}) {
    EXPECT_FALSE(pattern.match(miss)) << miss;
  }
}

TEST(TemplatePatternTest, CapturesAreShortestFromTheLeft) {
  using Captures = std::vector<std::string_view>;
  const TemplatePattern pattern = TemplateTranslation::patternFor("<{0}|{1}{2}>");
  // {0} stops at the first bar and takes "a". No literal stands between {1} and {2}, so {1} takes
  // as little as possible, which is nothing, and {2} gets the rest up to the closing bracket,
  // "b|c".
  EXPECT_EQ(*pattern.match("<a|b|c>"), (Captures{"a", "", "b|c"}));
  EXPECT_EQ(*pattern.match("<|>"), (Captures{"", "", ""}));
  // The bar is a required literal, so a text without it fails even though every capture may be
  // empty.
  EXPECT_FALSE(pattern.match("<a>"));
  // The shortest second capture would be "b", but then " c to" would be left over. The match has
  // to reach the end of the text, so the capture grows to "b to c".
  EXPECT_EQ(*TemplateTranslation::patternFor("{0} to {1} to").match("a to b to c to"),
            (Captures{"a", "b to c"}));
  // A key without placeholders matches only itself. The result is then an empty list of captures,
  // which is different from no match.
  EXPECT_EQ(*TemplateTranslation::patternFor("Plain").match("Plain"), Captures{});
  EXPECT_FALSE(TemplateTranslation::patternFor("Plain").match("Plain."));
}

TEST(TemplatePatternTest, LongTextsDoNotExhaustTheStack) {
  // A matcher that calls itself once per character, as some std::regex implementations do, would
  // overflow the stack on a text of four million characters.
  const std::string reason(4'000'000, 'x');
  const auto captures = TemplateTranslation::patternFor("Alarm playback failed: {0}")
                            .match("Alarm playback failed: " + reason);
  ASSERT_TRUE(captures);
  // The matched text was a temporary and is gone by now, so only the length of the view may be
  // read, not its characters.
  EXPECT_EQ((*captures)[0].size(), reason.size());
  // The prefix alone also matches the template, with an empty value. Its translated length plus
  // the length of the reason must give the full length, which shows that no part of the reason was
  // lost.
  EXPECT_EQ(localizedText("de", "Alarm playback failed: " + reason).size(),
            localizedText("de", "Alarm playback failed: ").size() + reason.size());
  // A long text that fits no key has to get past the templates as well and comes back at full
  // length.
  EXPECT_EQ(localizedText("de", std::string(4'000'000, 'y')).size(), 4'000'000u);
}

// Turns the outcome into a string, so good and bad catalogues can be compared in the same way: the
// text of the FormatError, or "parsed". Other exceptions are not caught and fail the test.
std::string parseFailure(std::string_view mainText, std::string_view nordicText) {
  try {
    parseCatalog(mainText, nordicText);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "parsed";
}

TEST(ParseCatalogTest, BadDataFailsWithTheRowOrKey) {
  struct Case {
    std::string_view main;
    std::string_view nordic;
    std::string_view failure;
  };
  // A row needs exactly five columns in either text, so four and six both fail. Duplicates are
  // found after escapes are decoded, which is why the fourth message contains a real line break;
  // its Nordic text is empty, yet the duplicate is what gets reported, so the main text is checked
  // first. The last three cases differ in their keys: one too many in the Nordic text, one too
  // few, and an equal number with "A" in place of "a".
  const Case cases[] = {
      {"a|b|c|d\n", "a|1|2|3|4\n", "Invalid localization row: a|b|c|d"},
      {"a|b|c|d|e|f\n", "a|1|2|3|4\n", "Invalid localization row: a|b|c|d|e|f"},
      {"a|b|c|d|e\na|v|w|x|y\n", "a|1|2|3|4\n", "Duplicate localization key: a"},
      {"a\\nb|b|c|d|e\na\\nb|v|w|x|y\n", "", "Duplicate localization key: a\nb"},
      {"a|b|c|d|e\n", "a|1|2|3\n", "Invalid Nordic localization row: a|1|2|3"},
      {"a|b|c|d|e\n", "a|1|2|3|4\na|5|6|7|8\n", "Duplicate Nordic localization key: a"},
      {"a|b|c|d|e\n", "a|1|2|3|4\nb|5|6|7|8\n", "Nordic localization keys do not match"},
      {"a|b|c|d|e\nb|b|c|d|e\n", "a|1|2|3|4\n", "Nordic localization keys do not match"},
      {"a|b|c|d|e\n", "A|1|2|3|4\n", "Nordic localization keys do not match"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFailure(c.main, c.nordic), c.failure) << c.main << " / " << c.nordic;
  }
  // Empty catalogues, comments only, and a missing final line break are fine.
  EXPECT_EQ(parseFailure("", "# nothing\n"), "parsed");
  EXPECT_EQ(parseFailure("a|b|c|d|e", "a|1|2|3|4"), "parsed");
}

// The keys of the compiled-in catalogue, in catalogue order.
constexpr std::string_view kExpectedKeys[] = {
    "Sign in first",
    "Login expired. Please sign in again.",
    "This version is too old. Please update.",
    "Improved user experience.",
    "Optimized playback history.",
    "Enter a valid email address",
    "Name must be 1–60 characters",
    "Password must be 8–256 characters",
    "New passwords do not match",
    "Enter your current password",
    "Edit account",
    "Email",
    "Name",
    "Current password",
    "Required to change email or password",
    "New password (at least 8 characters)",
    "Confirm new password",
    "Save changes",
    "or",
    "Sign in with Apple",
    "Apple sign-in accounts cannot directly change email or password",
    "Email is provided by your Apple account",
    "Apple account linked",
    "Link your Apple account for direct sign-in",
    "Unlink Apple account",
    "Link Apple account",
    "Verify with Apple and delete",
    "Your cloud favorites, recent plays, alarms, favorite groups, and all sessions will be "
    "permanently deleted. You will need to authenticate with Apple again.",
    "The proxy must be an HTTP, SOCKS4, or SOCKS5 URL without credentials",
    "Failed to save the station list cache",
    "Unsupported language",
    "Failed to save device settings",
    "Failed to save settings cache",
    "Failed to save account cache",
    "Syncing or signing in. Please wait.",
    "Syncing or signing in. Sign out later.",
    "Signed out on this device. The cloud session could not be revoked while offline.",
    "Syncing. Please wait.",
    "Saved locally and will sync when the network returns.",
    "Play a station first.",
    "Group names must be 1–40 characters",
    "A group with this name already exists",
    "The default group cannot be renamed",
    "The default group cannot be deleted",
    "Group not found",
    "Recorder is connecting. Switch stations later.",
    "Tavirel FM",
    "Please sign in first",
    "HLS DRM/SAMPLE-AES recording is not supported",
    "Stations",
    "Favorites",
    "Recent",
    "Alarms",
    "Me",
    "Resolve sync conflict",
    "Both this device and the cloud have changes. Choose which version to keep.",
    "Later",
    "Use cloud",
    "Keep this device",
    "Unknown language",
    "Favorite",
    "Search stations",
    "Sync settings",
    "Sync conflict: local changes were preserved",
    "Choose version",
    "Offline · changes saved locally, waiting to sync",
    "Personal changes are waiting to sync",
    "Close",
    "Retry",
    "No recently played stations\nSign in to keep the latest 50 stations",
    "Back to top",
    "Location unavailable. Select a country/region or search stations",
    "Local",
    "Loading…",
    "No cached stations. Pull down to refresh or use search.",
    "Leave blank for any, or type to filter",
    "Country/Region (ISO code · name)",
    "Language",
    "Tag",
    "Keyword",
    "Cancel",
    "Search",
    "Sort",
    "Popularity",
    "Name ascending",
    "Name descending",
    "Default",
    "New favorite group",
    "Rename group",
    "Group name",
    "Save",
    "Delete group?",
    "Favorites in this group will move to Default and will not be removed.",
    "Delete",
    "Move to group",
    "New group",
    "Manage group",
    "Rename",
    "Delete group",
    "Manual order",
    "Recently added",
    "List view",
    "Logo view",
    "In list view, drag the handle to save your order",
    "Tap the heart beside a station to add a favorite",
    "Drag to reorder",
    "When the iOS app is closed, the alarm sends a notification. Tap it to play.",
    "Alarm and notification permissions",
    "Add alarm",
    "Choose a station and schedule it for the week",
    "Station unavailable",
    "Delete alarm",
    "China workdays",
    "the first day of the month",
    "System permission settings",
    "Alarm permission",
    "Notification permission",
    "Favorite a station before adding an alarm",
    "New station alarm",
    "Edit alarm",
    "Weekly",
    "Workday",
    "Special",
    "Rings only on China workdays, including official holiday adjustments.",
    "Start day",
    "The cycle begins on the selected date",
    "Days on",
    "Days off",
    "The alarm was deleted. Refresh the list.",
    "Not signed in",
    "Sign in to sync favorites, alarms, and settings",
    "Sign in / Register",
    "Sign out",
    "System default",
    "Default country/region",
    "Recordings",
    "Browse or delete recordings and open them in the system player",
    "Gradually increase alarm volume",
    "every ",
    "sec +10%",
    "Alarm volume ramp settings",
    "Use proxy server for playback",
    "Disabled",
    "Proxy server configuration",
    "HTTP / SOCKS4 / SOCKS5, e.g. socks5://127.0.0.1:7890",
    "Sync personal settings",
    "Conflict needs attention",
    "Waiting to sync",
    "Synced",
    "App version",
    "Check for updates",
    "Alarm volume ramp",
    "HTTP / SOCKS4 / SOCKS5 proxy URL",
    "Enter an HTTP, SOCKS4, or SOCKS5 proxy URL without a username or password",
    "Create account",
    "Sign in",
    "Password (at least 8 characters)",
    "Nickname",
    "Already have an account",
    "Register",
    "Please wait…",
    "OK",
    "No published update is available",
    "The App Store or TestFlight update page will open.",
    "The update will download in your browser. Open it and install over the current app; do not "
    "uninstall the old version or local recordings may be lost.",
    "Download update",
    "The update URL must use HTTPS",
    "iOS updates must use the App Store or TestFlight",
    "Could not open the update page",
    "Previous station",
    "Play / Pause",
    "Next station",
    "Connecting recorder",
    "Stop recording",
    "Record",
    "Pause",
    "Play",
    "Sleep timer (while app process is running)",
    "Cancel timer",
    "Recording finished. Tap to view.",
    "A recording is already in progress",
    "No MP3 was generated; HLS cache was kept",
    "Recorder is connecting. Please wait.",
    "Invalid recording path",
    "Recording file not found",
    "Could not open the system player",
    "The system player is not available on this platform",
    "Could not open the recording. Install a player that supports this format.",
    "No saved recordings",
    "Delete recording",
    "Delete recording?",
    "Another device changed the settings. Local changes were preserved; choose the local or cloud "
    "version.",
    "Failed to initialize system playback controls: {0}",
    "Playing, but history sync failed: {0}",
    "Stream interrupted ({0}): {1}. Reconnection failed; retry or switch stations.",
    "Stream interrupted ({0}). Reconnecting in {1}s ({2}/3).",
    "System playback control failed: {0}",
    "Failed to load China workday data: {0}",
    "Alarm scheduling failed: {0}",
    "Alarm playback failed: {0}",
    "{0} stations found (maximum 500 returned)",
    "{0} stations found",
    "From {0}: {1} on, {2} off",
    "Starting volume: {0}%",
    "Ending volume: {0}%",
    "Step interval: {0} seconds",
    "New version {0}",
    "Stop in {0} minutes",
    "Recording · {0} MB",
    "Stopping in {0}",
    "Live MP3 encoding failed ({0}); HLS cache was kept",
    "Unsupported recording type {0}; MP3/AAC/HLS are supported",
    "MP3 encoding ended abnormally ({0}); partial MP3 and HLS cache were kept",
    "Failed to save recording: {0}; HLS cache is at {1}",
    "Failed to save recording file: {0}",
    " · {0} sec",
    "“{0}” cannot be recovered after deletion.",
};

// Collects the distinct placeholders of a text. As a set it ignores order and repetition, so "{1}
// depuis {0}" counts as equal to "{0} to {1}", while a dropped or an added number shows up as a
// difference.
std::set<std::string> placeholdersOf(const std::string& text) {
  // Built once and kept, because the function runs for every key and every translation and
  // compiling a regular expression is slow by comparison.
  static const std::regex placeholder(R"(\{\d+\})");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(BuiltInCatalogTest, HoldsEveryKeyInOrder) {
  const auto& keys = builtInLocalizer().table().keys();
  // This has to stop the test on a mismatch, since the loop below uses the catalogue's index to
  // read the expected list and would run past its end if the catalogue were longer.
  ASSERT_EQ(keys.size(), std::size(kExpectedKeys));
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], kExpectedKeys[i]) << i;
  // The number of keys with at least one placeholder, which are the last 25 of the list above.
  // Adding a key with a placeholder changes this number too.
  EXPECT_EQ(builtInLocalizer().templates().size(), 25u);
}

TEST(BuiltInCatalogTest, EveryTranslationIsPresentAndKeepsItsPlaceholders) {
  const TranslationTable& table = builtInLocalizer().table();
  for (const std::string& key : table.keys()) {
    const auto expected = placeholdersOf(key);
    const Translations& texts = *table.find(key);
    // The position in the translations is also the position in kCatalogLanguages, so a failure can
    // name the language.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_FALSE(texts[i].empty()) << key << " / " << kCatalogLanguages[i];
      EXPECT_EQ(placeholdersOf(texts[i]), expected) << key << " / " << kCatalogLanguages[i];
      // A backslash left in a translation would mean an escape that was not decoded, and the
      // listener would see it on screen.
      EXPECT_EQ(texts[i].find('\\'), std::string::npos) << key << " / " << kCatalogLanguages[i];
    }
  }
}

TEST(BuiltInCatalogTest, EnglishAndChineseAreUntouched) {
  // "pt-BR" belongs here although Portuguese is in the catalogue, because a code with a region is
  // not reduced to its language.
  for (std::string_view code : {"en", "zh", "EN", "pt-BR"}) {
    EXPECT_EQ(localizedText(code, "Stations"), "Stations") << code;
    EXPECT_EQ(localizedText(code, "12 stations found"), "12 stations found") << code;
  }
  EXPECT_EQ(localizedText("DE", "Stations"), localizedText("de", "Stations"));
  // Without this the comparison above would also pass if both codes simply returned the English
  // text.
  EXPECT_NE(localizedText("de", "Stations"), "Stations");
}

// Fills a catalogue text's placeholders the way the program builds a message.
std::string fill(std::string text, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string placeholder = "{" + std::to_string(i) + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // is not replaced again without end. Placeholders are filled in rising order, however, so a
    // "{1}" inside value 0 would be replaced in the next round; the values used in these tests
    // contain no braces.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + values[i].size())) {
      text.replace(at, placeholder.size(), values[i]);
    }
  }
  return text;
}

// Reads a translation straight from the table, with its placeholders still open and without the
// matching under test. The key must be in the catalogue and the code must be one of
// kCatalogLanguages in lower case, because neither result is checked before it is used.
std::string translationOf(std::string_view key, std::string_view code) {
  const std::size_t index = std::find(kCatalogLanguages.begin(), kCatalogLanguages.end(), code) -
                            kCatalogLanguages.begin();
  return (*builtInLocalizer().table().find(key))[index];
}

TEST(BuiltInCatalogTest, TemplatesCarryTheirValues) {
  struct Case {
    std::string_view key;
    std::string_view code;
    std::vector<std::string> values;
  };
  // Each case goes two ways that must meet: fill the English key and translate the message, or
  // take the translation and fill that. In the Spanish case {0} ends at the first "): " and gives
  // "403", so the brackets and the line break in "Forbidden (HTTP)\nat stream" stay whole in {1}.
  // The Swedish case has to recover three values, "404", "5" and "2", from one sentence.
  const Case cases[] = {
      {" · {0} sec", "da", {"12"}},
      {"{0} stations found", "de", {"12"}},
      {"{0} stations found (maximum 500 returned)", "fr", {"123"}},
      {"Stream interrupted ({0}). Reconnecting in {1}s ({2}/3).", "sv", {"404", "5", "2"}},
      {"Stream interrupted ({0}): {1}. Reconnection failed; retry or switch stations.",
       "es",
       {"403", "Forbidden (HTTP)\nat stream"}},
      {"Failed to save recording: {0}; HLS cache is at {1}", "nb", {"disk full", "/a/b"}},
      {"“{0}” cannot be recovered after deletion.", "pt", {"Jazz 2024-01-01.mp3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localizedText(c.code, fill(std::string(c.key), c.values)),
              fill(translationOf(c.key, c.code), c.values))
        << c.key;
  }
  // Written out in full, so these two checks do not depend on the helpers above and would notice a
  // fault that affects both sides of the loop's comparison.
  EXPECT_EQ(localizedText("da", " · 12 sec"), " · 12 sek");
  EXPECT_EQ(localizedText("de", "12 stations found"), "12 Sender gefunden");
  EXPECT_EQ(localizedText("de", "123 stations found (maximum 500 returned)"),
            fill(translationOf("{0} stations found (maximum 500 returned)", "de"), {"123"}));
  // The sentence about the maximum has to be translated with its own key. Treating it as a variant
  // of the shorter key would carry the English words in brackets into the German text.
  EXPECT_NE(localizedText("de", "123 stations found (maximum 500 returned)"),
            fill(translationOf("{0} stations found", "de"), {"123 (maximum 500 returned)"}));
}

TEST(BuiltInCatalogTest, NearMissesAndLineBreaks) {
  const std::string recent = "No recently played stations\nSign in to keep the latest 50 stations";
  EXPECT_EQ(localizedText("nl", recent), translationOf(recent, "nl"));
  // The key has two lines, and its Dutch translation has to keep a real line break as well.
  EXPECT_NE(translationOf(recent, "nl").find('\n'), std::string::npos);
  for (std::string_view nearMiss :
       {"stations", "STATIONS", "Stations.", "Sign in first.", "sign in first",
        "No recently played stations\\nSign in to keep the latest 50 stations",
        "No recently played stations Sign in to keep the latest 50 stations", "12 Stations found",
        "12 stations found.", "Recording · 3 mb"}) {
    // Tried in every catalogue language, since a near miss must stay English whichever translation
    // is asked for. The texts miss by case, by a final full stop, by a written or missing line
    // break, or, for the templates, by the case of a literal such as "mb".
    for (std::string_view code : kCatalogLanguages) {
      EXPECT_EQ(localizedText(code, nearMiss), nearMiss) << code;
    }
  }
}

}  // namespace
}  // namespace tavirel
