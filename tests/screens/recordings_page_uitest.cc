// The recordings page with real widgets over recordings made as files in a temporary
// documents folder: day headings, card texts, opening, the delete confirmation, navigation.
#include "app/screens/recordings_page.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "tests/support/home_screen_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

namespace fs = std::filesystem;
using testing::find;

// Local time on 14 March 2026 (day 14) or the day before (13).
WallTime localTime(int day, int hour, int minute) {
  // tm_year counts from 1900 and tm_mon from 0, so 2 stands for March.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving time applies, so the hour stays
  // the local one in whatever time zone the test runs.
  tm.tm_isdst = -1;
  return std::chrono::time_point_cast<Duration>(
      std::chrono::system_clock::from_time_t(mktime(&tm)));
}

// Writes recordings to disk and drives the page over them. Tests call record() first and open()
// afterwards, since files added later show up only after a refresh; key() then turns a file into
// the widget name its card carries.
class RecordingsPageTest : public testing::HomeScreenTest {
 protected:
  // Closes a confirmation that is still open when a test stops early at a failed assertion. This
  // destructor runs before the base class is torn down, so home_ can still be used; the page is
  // null when it was never opened or has been popped.
  ~RecordingsPageTest() override {
    if (auto* page = home_->recordingsPage(); page && page->deleteDialog()) {
      page->deleteDialog()->hide();
    }
  }

  fs::path root() const { return paths_.documentsDirectory() / "recordings"; }

  // A recording file of `bytes` bytes with its information file; `seconds` 0 leaves the
  // duration out of the information file.
  fs::path record(const std::string& station, WallTime startedAt, std::size_t bytes,
                  std::int64_t seconds) {
    // An ofstream creates no folders, so the folder of this path has to exist once recordingPath
    // returns.
    const fs::path file = recordingPath(root(), station, startedAt, "mp3");
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    nlohmann::ordered_json info = RecordingInfo{.path = file.string(),
                                                .stationId = "id-" + station,
                                                .stationName = station,
                                                .format = "mp3",
                                                .reason = "stopped",
                                                .startedAt = startedAt,
                                                .bytes = static_cast<std::int64_t>(bytes),
                                                .seconds = seconds}
                                      .toJson();
    // Removing the entry differs from writing 0: the page then has no duration to read, and the
    // card shows the size alone.
    if (seconds == 0) info.erase("seconds");
    // The suffix is appended, not swapped, so a.mp3 gets a.mp3.json. Both streams are temporaries
    // that close at the end of their statement, so the files are complete when record() returns.
    std::ofstream(file.string() + ".json") << info.dump();
    return file;
  }

  // The folder name is part of the key, so equal file names in two folders still give two widget
  // names. The card's inner widgets add "-title", "-subtitle" or "-delete" to it.
  static std::string key(const fs::path& file) {
    return "recording-" + file.parent_path().filename().string() + "/" + file.filename().string();
  }

  // The returned reference is good only while the page is on the stack; after going back,
  // recordingsPage() is null.
  RecordingsPage& open() {
    home_->openRecordingHistory();
    pump();
    EXPECT_EQ(home_->tabIndex(), RadioHome::kMeTab);
    return *home_->recordingsPage();
  }

  // The names of the list's rows (day headings by their label), top to bottom.
  std::vector<std::string> rows(RecordingsPage& page) {
    std::vector<std::string> out;
    // Each child is a list row holding one widget. A plain label inside marks a day heading, which
    // carries its name on the label; for a card the name sits on the row.
    for (auto* row : find<Gtk::ListBox>(page, "recordings-list")->get_children()) {
      auto* child = dynamic_cast<Gtk::Bin*>(row)->get_child();
      out.push_back(dynamic_cast<Gtk::Label*>(child) ? child->get_name() : row->get_name());
    }
    return out;
  }

  std::string snackText() {
    auto* snack = find<Gtk::Box>(*home_, "snack-bar");
    return dynamic_cast<Gtk::Label*>(snack->get_children().front())->get_text();
  }

  void answer(RecordingsPage& page, const char* button) {
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a void
    // function. The visibility check keeps a button of an already hidden dialog from being
    // clicked.
    ASSERT_TRUE(page.deleteDialog());
    ASSERT_TRUE(page.deleteDialog()->get_visible());
    find<Gtk::Button>(*page.deleteDialog(), button)->clicked();
    pump();
  }
};

TEST_F(RecordingsPageTest, DaysAreHeadedNewestFirstAndCardsShowNameSizeAndSeconds) {
  // The files are written oldest first, the reverse of the expected list, so creation order cannot
  // pass for the sorting under test.
  const fs::path older = record("Jazz FM", localTime(13, 23, 50), 100, 0);
  // Sizes count 1048576 bytes to the MB: 1572864 / 1048576 is 1.50, 5767168 gives 5.50, and 100
  // bytes round to 0.00.
  const fs::path morning = record("Radio Eins", localTime(14, 9, 0), 1572864, 42);
  const fs::path noon = record("Radio Eins", localTime(14, 12, 30), 5767168, 0);

  RecordingsPage& page = open();
  EXPECT_EQ(find<Gtk::Label>(page, "recordings-title")->get_text(), "Recordings");
  EXPECT_EQ(rows(page),
            (std::vector<std::string>{"recording-day-2026-03-14", key(noon), key(morning),
                                      "recording-day-2026-03-13", key(older)}));
  EXPECT_EQ(find<Gtk::Label>(page, "recording-day-2026-03-14")->get_text(), "2026-03-14");
  EXPECT_EQ(find<Gtk::Label>(page, key(morning) + "-title")->get_text(), "Radio Eins");

  struct Case {
    fs::path file;
    std::string subtitle;
  };
  for (const Case& c : {Case{morning, "Radio Eins_09-00-00.mp3\n1.50 MB · 42 sec"},
                        Case{noon, "Radio Eins_12-30-00.mp3\n5.50 MB"},
                        Case{older, "Jazz FM_23-50-00.mp3\n0.00 MB"}}) {
    EXPECT_EQ(find<Gtk::Label>(page, key(c.file) + "-subtitle")->get_text(), c.subtitle);
  }
  EXPECT_EQ(find<Gtk::Button>(page, key(noon) + "-delete")->get_tooltip_text(), "Delete recording");

  // The same page in Chinese.
  setUiLocale(*localeForPreference("zh"));
  // The open page changes its texts in place; the file name and size stay as they are, and only
  // the unit of the seconds is translated.
  page.retranslate();
  EXPECT_EQ(find<Gtk::Label>(page, "recordings-title")->get_text(), "历史录音");
  EXPECT_EQ(find<Gtk::Label>(page, key(morning) + "-subtitle")->get_text(),
            "Radio Eins_09-00-00.mp3\n1.50 MB · 42 秒");
  // English is set back because the other tests here compare English texts.
  setUiLocale(*localeForPreference("en"));
}

TEST_F(RecordingsPageTest, WithoutAFolderItSaysSoAndARefreshListsNewRecordings) {
  RecordingsPage& page = open();
  // Opening the page must not create the folder; a missing one counts as an empty list.
  EXPECT_FALSE(fs::exists(root()));
  // The label's parent is the stack that switches between the "empty" and "list" children, so its
  // visible child tells which of the two the user sees.
  auto* body = dynamic_cast<Gtk::Stack*>(find<Gtk::Label>(page, "recordings-empty")->get_parent());
  EXPECT_EQ(body->get_visible_child_name(), "empty");
  EXPECT_EQ(find<Gtk::Label>(page, "recordings-empty")->get_text(), "No saved recordings");

  const fs::path file = record("Jazz FM", localTime(14, 8, 0), 10, 5);
  // The page does not notice the new file by itself; the refresh button reads the folder again,
  // and does so before clicked() returns.
  EXPECT_EQ(body->get_visible_child_name(), "empty");
  find<Gtk::Button>(page, "recordings-refresh")->clicked();
  EXPECT_EQ(body->get_visible_child_name(), "list");
  EXPECT_TRUE(find<Gtk::ListBoxRow>(page, key(file)));
}

TEST_F(RecordingsPageTest, DeletingAsksFirstAndOnlyYesRemovesTheFiles) {
  const fs::path keep = record("Jazz FM", localTime(13, 8, 0), 10, 5);
  const fs::path gone = record("Radio Eins", localTime(14, 8, 0), 10, 5);
  RecordingsPage& page = open();

  find<Gtk::Button>(page, key(gone) + "-delete")->clicked();
  pump();
  Gtk::Dialog* dialog = page.deleteDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->get_title(), "Delete recording?");
  EXPECT_EQ(find<Gtk::Label>(*dialog, "delete-recording-text")->get_text(),
            "“Radio Eins” cannot be recovered after deletion.");
  EXPECT_EQ(find<Gtk::Button>(*dialog, "delete-recording-cancel")->get_label(), "Cancel");
  EXPECT_EQ(find<Gtk::Button>(*dialog, "delete-recording-confirm")->get_label(), "Delete");

  answer(page, "delete-recording-cancel");
  // The dialog pointer is used again after the answer, so cancelling may hide the dialog but must
  // not destroy it at once.
  EXPECT_FALSE(dialog->get_visible());
  EXPECT_TRUE(fs::exists(gone));
  EXPECT_TRUE(find<Gtk::ListBoxRow>(page, key(gone)));

  find<Gtk::Button>(page, key(gone) + "-delete")->clicked();
  pump();
  answer(page, "delete-recording-confirm");
  EXPECT_FALSE(fs::exists(gone));
  // The information file has to go together with the audio file, or it would be left behind
  // without its recording.
  EXPECT_FALSE(fs::exists(gone.string() + ".json"));
  EXPECT_TRUE(fs::exists(keep));
  // The heading of 14 March disappears too, because its only card is gone; the other day is
  // untouched.
  EXPECT_EQ(rows(page), (std::vector<std::string>{"recording-day-2026-03-13", key(keep)}));
}

TEST_F(RecordingsPageTest, TappingACardOpensItOrShowsWhyNot) {
  const fs::path file = record("Jazz FM", localTime(14, 8, 0), 10, 5);
  testing::RecordingUrlOpener opener;
  // The opener takes the place of the system player and notes the files it is given; it must
  // outlive the handler's use of it.
  home_->recordingsChannel().setHandler(RecordingsChannel::openerHandler(opener));
  RecordingsPage& page = open();

  find<Gtk::ListBoxRow>(page, key(file))->activate();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !opener.files.empty(); }));
  EXPECT_EQ(opener.files.front(), file);

  struct Case {
    std::function<void()> arrange;
    std::string text;
  };
  // The cases build on one another and must run in this order. The last one removes the file while
  // the handler is still empty, yet expects the missing file to be reported, so the file is
  // checked before the handler.
  const std::vector<Case> cases = {
      {[&] { opener.succeed = false; },
       "Could not open the recording. Install a player that supports this format."},
      {[&] { home_->recordingsChannel().setHandler({}); },
       "The system player is not available on this platform"},
      {[&] { fs::remove(file); }, "Recording file not found"},
  };
  for (const Case& c : cases) {
    c.arrange();
    // The row is still there after the file is removed, because the page has not been refreshed
    // since.
    find<Gtk::ListBoxRow>(page, key(file))->activate();
    pump();
    EXPECT_EQ(snackText(), c.text);
  }
}

TEST_F(RecordingsPageTest, TheMeTabEntryPushesThePageAndBackPopsIt) {
  home_->selectTab(RadioHome::kMeTab);
  auto* entry = find<Gtk::ListBoxRow>(*home_, "profile-recordings");
  ASSERT_TRUE(entry);
  EXPECT_EQ(find<Gtk::Label>(*entry, "profile-recordings-title")->get_text(), "Recordings");
  entry->activate();
  pump();
  ASSERT_TRUE(home_->recordingsPage());
  // Mapped is stricter than visible: a widget covered by another stack page stays visible but is
  // not mapped. That is how the navigation bar can be checked as covered by the page.
  EXPECT_TRUE(home_->recordingsPage()->get_mapped());
  EXPECT_FALSE(find<Gtk::Box>(*home_, "navigation-bar")->get_mapped());

  find<Gtk::Button>(*home_->recordingsPage(), "recordings-back")->clicked();
  pump();
  // Going back drops the page, so pointers to it or its widgets must not be used from here on. The
  // Me tab is still selected underneath.
  EXPECT_EQ(home_->recordingsPage(), nullptr);
  EXPECT_TRUE(find<Gtk::Box>(*home_, "navigation-bar")->get_mapped());
  EXPECT_EQ(home_->tabIndex(), RadioHome::kMeTab);
}

}  // namespace
}  // namespace tavirel
