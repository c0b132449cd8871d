// The recordings page: the saved recordings grouped by day, newest first; a card opens its
// recording in the desktop's player, its delete button removes it after a confirmation.
// RadioHome pushes it over its content (openRecordingHistory) and pops it with the back button.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/platform/stores/paths.h"
#include "app/recording/recordings.h"

namespace tavirel {

class RadioHome;

// "1.50 MB": bytes / 1,048,576 with two decimals, whatever the numeric locale.
std::string recordingSizeText(std::uintmax_t bytes);

class RecordingsPage : public Gtk::Box {
 public:
  // `paths` and `channel` must outlive the page. Lists the recordings at once.
  RecordingsPage(RadioHome& home, const Paths& paths, const RecordingsChannel& channel);
  ~RecordingsPage() override;

  // Reloads the list; a failure replaces the list by its text until a later refresh succeeds.
  void refresh();
  // Re-reads the texts when the language in force changed.
  void retranslate();

  // The confirmation dialog of the last delete request, or null before the first.
  Gtk::Dialog* deleteDialog() { return dialog_.get(); }

  // The back button was pressed.
  sigc::signal<void>& signalBack() { return back_; }

 private:
  void rebuild();
  void confirmDelete(const SavedRecording& recording);
  void onDeleteAnswer(int response, const SavedRecording& recording);
  async::Task<void> deleteRecording(SavedRecording recording);
  // Runs `action`; a failure is shown in the home screen's snack bar.
  void run(async::Task<void> action);

  RadioHome& home_;
  const Paths& paths_;
  const RecordingsChannel& channel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::shared_ptr<const RecordingLibrary> library_;
  std::vector<SavedRecording> recordings_;
  bool loading_ = true;
  std::optional<std::string> errorText_;
  std::string shownLanguage_;

  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button backButton_;
  Gtk::Label title_;
  Gtk::Button refreshButton_;
  Gtk::Stack body_;
  Gtk::Spinner spinner_;
  Gtk::Label error_;
  Gtk::Label empty_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  // The recording behind each card row, by row index; none for a day heading.
  std::vector<std::optional<std::size_t>> rowRecording_;
  std::unique_ptr<Gtk::Dialog> dialog_;
  sigc::signal<void> back_;
};

}  // namespace tavirel
