/*
 * Lists the saved recordings in day groups and lets the user open or delete them. refresh() reads
 * the library into recordings_ or keeps the failure in errorText_, then rebuild() turns that state
 * into rows, the empty text or the error text. Rows map back to recordings through rowRecording_,
 * so the two vectors and the list must change together. Opening and deleting run as tasks through
 * the home screen, and those tasks hold their own copies because the page may go away first.
 */
#include "app/screens/recordings_page.h"

#include <array>
#include <charconv>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

void centred(Gtk::Label& label, const char* name) {
  label.set_name(name);
  label.set_justify(Gtk::JUSTIFY_CENTER);
  label.set_line_wrap(true);
  label.get_style_context()->add_class("secondary-text");
}

// The label is managed, so the container it is packed into deletes it; callers must add it to one.
Gtk::Label* leftLabel(const std::string& text, const char* style) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->get_style_context()->add_class(style);
  return label;
}

// The identifying key of a recording's widgets: its path below the recordings root is unique.
std::string recordingKey(const SavedRecording& recording) {
  return "recording-" + recording.file.parent_path().filename().string() + "/" +
         recording.file.filename().string();
}
}  // namespace

// Divides by 1024 * 1024, so 1,572,864 bytes give 1.5 and the text "1.50 MB". Even the largest
// 64-bit size is about 17.6 million million megabytes, 17 characters with its decimals, so the
// 48-character buffer cannot overflow and the error code is not checked.
std::string recordingSizeText(std::uintmax_t bytes) {
  std::array<char, 48> buffer{};
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), megabytes,
                                    std::chars_format::fixed, 2);
  // to_chars writes no terminating zero, so the string is cut at the end pointer it returns.
  return std::string(buffer.data(), result.ptr) + " MB";
}

RecordingsPage::RecordingsPage(RadioHome& home, const Paths& paths,
                               const RecordingsChannel& channel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), home_(home), paths_(paths), channel_(channel) {
  set_name("recordings-page");
  get_style_context()->add_class("page");

  titleBar_.set_name("recordings-app-bar");
  titleBar_.get_style_context()->add_class("app-bar");
  iconButton(backButton_, "recordings-back", "go-previous-symbolic");
  iconButton(refreshButton_, "recordings-refresh", "view-refresh-symbolic");
  title_.set_name("recordings-title");
  title_.get_style_context()->add_class("title");
  title_.set_xalign(0);
  titleBar_.pack_start(backButton_, Gtk::PACK_SHRINK);
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  titleBar_.pack_end(refreshButton_, Gtk::PACK_SHRINK);
  backButton_.signal_clicked().connect([this] { back_.emit(); });
  refreshButton_.signal_clicked().connect([this] { refresh(); });
  pack_start(titleBar_, Gtk::PACK_SHRINK);

  spinner_.set_name("recordings-loading");
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  centred(error_, "recordings-error");
  centred(empty_, "recordings-empty");
  list_.set_name("recordings-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_activate_on_single_click(true);
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    // rowRecording_ has one entry for each row, headings included, so the row index is valid for
    // it but not for recordings_. The entry then gives the recording's index, or nothing for a
    // heading.
    if (index < 0 || static_cast<std::size_t>(index) >= rowRecording_.size()) return;
    const auto recording = rowRecording_[static_cast<std::size_t>(index)];
    if (!recording || !library_) return;
    // The library travels with the task: the page may be closed before the player answers.
    run([](std::shared_ptr<const RecordingLibrary> library,
           SavedRecording saved) -> async::Task<void> {
      // The library and the recording are parameters of the lambda, not captures: parameters are
      // kept in the coroutine's frame, while captures would vanish with the temporary lambda once
      // it has been called.
      co_await library->open(saved);
    }(library_, recordings_[*recording]));
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  body_.add(spinner_, "loading");
  body_.add(error_, "error");
  body_.add(empty_, "empty");
  body_.add(scroller_, "list");
  body_.set_vexpand(true);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  // The children must be visible before a page of the stack is chosen, as Gtk::Stack does not
  // switch to a hidden child.
  show_all_children();
  spinner_.start();
  // Called while loading_ is still true, so it sets the texts and records the language without
  // building rows; refresh() below builds them once.
  retranslate();
  body_.set_visible_child("loading");
  refresh();
}

// Tasks that outlive the page hold a copy of this flag and test it before they touch the page
// again.
RecordingsPage::~RecordingsPage() {
  *alive_ = false;
}

// The titles and tooltips are set on each call, which is cheap. The cards also hold translated
// text, such as the unit of the seconds, so a language change has to rebuild them.
void RecordingsPage::retranslate() {
  title_.set_text(tr("历史录音", "Recordings"));
  setTooltip(refreshButton_, tr("刷新", "Refresh"));
  setTooltip(backButton_, tr("返回", "Back"));
  empty_.set_text(tr("还没有已保存的录音", "No saved recordings"));
  // Every main notification of the controller comes here; the cards change only with the
  // language.
  const std::string language = uiLocale().tag();
  if (language == shownLanguage_) return;
  shownLanguage_ = language;
  if (!loading_) rebuild();
}

// Listing reads one small folder tree, so it runs here on the loop; the page is never waiting
// on it while shown, and there is no late result to drop once it is closed.
void RecordingsPage::refresh() {
  // The library is created on the first call and then kept, shared with the tasks that open
  // recordings.
  if (!library_) {
    library_ = std::make_shared<const RecordingLibrary>(RecordingLibrary::local(paths_, channel_));
  }
  try {
    // If list() throws, the assignment does not happen and recordings_ keeps its former content. A
    // success clears the earlier error, which is what lets rebuild() show the list again.
    recordings_ = library_->list();
    errorText_.reset();
  } catch (const std::exception& failure) {
    // The old list stays but is not shown while the error is.
    errorText_ = errorDisplayText(failure);
  }
  loading_ = false;
  spinner_.stop();
  rebuild();
}

// Recreates the rows from recordings_ and errorText_. An error takes precedence over the list, and
// both early returns leave no rows and an empty rowRecording_, so the two still match.
void RecordingsPage::rebuild() {
  for (auto* row : list_.get_children()) list_.remove(*row);
  rowRecording_.clear();
  if (errorText_) {
    error_.set_text(*errorText_);
    body_.set_visible_child("error");
    return;
  }
  if (recordings_.empty()) {
    body_.set_visible_child("empty");
    return;
  }
  std::string shownDay;
  for (std::size_t i = 0; i < recordings_.size(); ++i) {
    const SavedRecording& recording = recordings_[i];
    const std::string day = recordingDate(recording.startedAt);
    // A heading is added where the day differs from the one before, so recordings of one day must
    // be adjacent in recordings_. The test on i gives the first recording a heading even if its
    // day text is empty. Two recordings on one day and one on the next give rowRecording_ none, 0,
    // 1, none, 2: row 4 is recording 2.
    if (i == 0 || day != shownDay) {
      shownDay = day;
      auto* heading = leftLabel(day, "recordings-day");
      heading->set_name("recording-day-" + day);
      heading->get_style_context()->add_class("secondary-text");
      heading->set_margin_start(20);
      heading->set_margin_top(12);
      auto* row = Gtk::manage(new Gtk::ListBoxRow());
      // A click on a heading must not activate it; the handler's test for an empty entry is the
      // second guard.
      row->set_activatable(false);
      row->set_selectable(false);
      row->add(*heading);
      list_.append(*row);
      rowRecording_.push_back(std::nullopt);
    }

    const std::string key = recordingKey(recording);
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    card->get_style_context()->add_class("station-tile");
    auto* icon = Gtk::manage(new Gtk::Image("audio-x-generic-symbolic", Gtk::ICON_SIZE_DND));
    icon->set_valign(Gtk::ALIGN_CENTER);
    card->pack_start(*icon, Gtk::PACK_SHRINK);

    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = leftLabel(recording.stationName, "station-title");
    title->set_name(key + "-title");
    std::string details = recordingSizeText(recording.size);
    // A length under one second, including zero, is left out, and the details then hold the size
    // alone.
    if (recording.seconds >= 1) {
      const std::string seconds = std::to_string(recording.seconds);
      details += tr(" · " + seconds + " 秒", " · " + seconds + " sec");
    }
    auto* subtitle =
        leftLabel(recording.file.filename().string() + "\n" + details, "station-subtitle");
    subtitle->set_name(key + "-subtitle");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
    card->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

    auto* remove = Gtk::manage(new Gtk::Button());
    iconButton(*remove, "", "user-trash-symbolic");
    remove->set_name(key + "-delete");
    setTooltip(*remove, tr("删除录音", "Delete recording"));
    // The index stays right for as long as this button exists: recordings_ is replaced only in
    // refresh(), which then rebuilds all cards.
    remove->signal_clicked().connect([this, i] { confirmDelete(recordings_[i]); });
    card->pack_end(*remove, Gtk::PACK_SHRINK);

    auto* row = Gtk::manage(new Gtk::ListBoxRow());
    row->set_name(key);
    row->get_accessible()->set_name(recording.stationName);
    row->add(*card);
    list_.append(*row);
    rowRecording_.push_back(i);
  }
  list_.show_all();
  body_.set_visible_child("list");
}

// Asks before deleting. A new request replaces the dialog of the previous one, which has been kept
// hidden since its answer.
void RecordingsPage::confirmDelete(const SavedRecording& recording) {
  dialog_ = std::make_unique<Gtk::Dialog>(tr("删除录音？", "Delete recording?"), true);
  dialog_->set_name("delete-recording-dialog");
  dialog_->get_style_context()->add_class("radio-dialog");
  if (Gtk::Window* window = home_.window()) dialog_->set_transient_for(*window);
  const std::string& name = recording.stationName;
  auto* text = Gtk::manage(new Gtk::Label(
      tr("删除“" + name + "”后无法恢复。", "“" + name + "” cannot be recovered after deletion.")));
  text->set_name("delete-recording-text");
  text->set_line_wrap(true);
  text->set_max_width_chars(50);
  text->set_margin_start(24);
  text->set_margin_end(24);
  text->set_margin_top(12);
  text->set_margin_bottom(12);
  dialog_->get_content_area()->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  dialog_->add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)
      ->set_name("delete-recording-cancel");
  dialog_->add_button(tr("删除", "Delete"), Gtk::RESPONSE_ACCEPT)
      ->set_name("delete-recording-confirm");
  // Enter answers with Cancel unless the user moves to the other button, so a deletion takes a
  // deliberate choice.
  dialog_->set_default_response(Gtk::RESPONSE_CANCEL);
  // The recording is captured by value because the list may be reloaded while the dialog is open,
  // which would leave a reference dangling.
  dialog_->signal_response().connect(
      [this, recording](int response) { onDeleteAnswer(response, recording); });
  dialog_->show_all();
}

void RecordingsPage::onDeleteAnswer(int response, const SavedRecording& recording) {
  // The dialog stays alive (hidden) until the next request or the page goes: it is still
  // running this handler.
  dialog_->hide();
  // Any other response, such as Escape or closing the window, only hides the dialog.
  if (response == Gtk::RESPONSE_ACCEPT) run(deleteRecording(recording));
}

// Removes the recording, then lists the library again instead of taking out one row, so day
// headings and the empty text come out right. If remove() throws, the refresh is skipped, the list
// stays as it was and the error goes to the snack bar.
async::Task<void> RecordingsPage::deleteRecording(SavedRecording recording) {
  auto alive = alive_;
  if (!library_) co_return;
  library_->remove(recording);
  if (*alive) refresh();
  co_return;
}

// An action passed here may outlive the page, so it must own what it uses or test alive_ before it
// touches a member.
void RecordingsPage::run(async::Task<void> action) {
  async::spawn(home_.act(std::move(action)));
}

}  // namespace tavirel
