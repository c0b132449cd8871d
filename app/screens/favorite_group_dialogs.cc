/*
 * Three modal dialogs collect an answer and hand it over through onClose_. The callback is held
 * until the first answer: a response, a row click or the destructor swaps it for null before
 * calling it, so whichever comes later finds nothing to call. On an answer the dialog hides first
 * and reports afterwards. In the group picker, rows and the Cancel button meet in finish(), and
 * ids_ leads from a row's position back to its group id.
 */
#include "app/screens/favorite_group_dialogs.h"

#include <utility>

#include "app/l10n/l10n.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

FavoriteGroupNameDialog::FavoriteGroupNameDialog(Gtk::Window* parent, const std::string& initial,
                                                 OnClose onClose)
    : Gtk::Dialog(initial.empty() ? tr("新建收藏分组", "New favorite group")
                                  : tr("修改分组名称", "Rename group"),
                  true),
      onClose_(std::move(onClose)) {
  styleDialog(*this, parent, "favorite-group-name-dialog");
  set_default_size(400, -1);

  const std::string caption = tr("分组名称", "Group name");
  caption_.set_text(caption);
  caption_.set_xalign(0);
  caption_.set_mnemonic_widget(field_);
  field_.set_name("favorite-group-name-field");
  // The limit holds for `initial` too: a longer name is cut to its first 40 characters, and saving
  // then returns the cut name.
  field_.set_max_length(kMaxLength);
  field_.set_text(initial);
  field_.set_activates_default(true);
  field_.get_accessible()->set_name(caption);
  counter_.set_name("favorite-group-name-counter");
  counter_.set_xalign(1);
  counter_.get_style_context()->add_class("secondary-text");
  field_.signal_changed().connect([this] { updateCounter(); });
  // The initial text was set before the handler was connected, so the counter needs this first
  // call; otherwise it would stay blank until the first edit.
  updateCounter();
  packDialogContent(*this, content_, {&caption_, &field_, &counter_});
  addDialogButtons(*this, "favorite-group-name", tr("保存", "Save"), "save");
  field_.grab_focus();
}

FavoriteGroupNameDialog::~FavoriteGroupNameDialog() {
  // After an answer onClose_ is null and this does nothing. Otherwise the callback runs while the
  // dialog is being destroyed, so it must not use the dialog.
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::nullopt);
}

void FavoriteGroupNameDialog::updateCounter() {
  const std::string text =
      std::to_string(field_.get_text().size()) + "/" + std::to_string(kMaxLength);
  counter_.set_text(text);
  // Read out with the field rather than as a bare fraction.
  field_.get_accessible()->set_description(text);
}

void FavoriteGroupNameDialog::on_response(int response) {
  std::optional<std::string> name;
  // The text is passed on untrimmed, and an empty field gives an empty string, which the receiver
  // must tell apart from the missing value of a cancel.
  if (response == Gtk::RESPONSE_OK) name = field_.get_text().raw();
  hide();
  // Swapping before the call means that a second response arriving during the callback finds none
  // left.
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::move(name));
}

DeleteFavoriteGroupDialog::DeleteFavoriteGroupDialog(Gtk::Window* parent, OnClose onClose)
    : Gtk::MessageDialog(tr("删除分组？", "Delete group?"), false, Gtk::MESSAGE_QUESTION,
                         Gtk::BUTTONS_NONE, true),
      onClose_(std::move(onClose)) {
  styleDialog(*this, parent, "favorite-group-delete-dialog");
  set_title(tr("删除分组？", "Delete group?"));
  set_secondary_text(tr("组内收藏会自动移到默认分组，电台不会取消收藏。",
                        "Favorites in this group will move to Default and will not be removed."));
  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("favorite-group-delete-cancel");
  auto* confirm = add_button(tr("删除", "Delete"), Gtk::RESPONSE_ACCEPT);
  confirm->set_name("favorite-group-delete-confirm");
  confirm->get_style_context()->add_class("destructive-action");
  // Enter must not delete by accident.
  set_default_response(Gtk::RESPONSE_CANCEL);
}

DeleteFavoriteGroupDialog::~DeleteFavoriteGroupDialog() {
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(false);
}

void DeleteFavoriteGroupDialog::on_response(int response) {
  hide();
  // Every response but the Delete button's, a window close included, reports false.
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(response == Gtk::RESPONSE_ACCEPT);
}

MoveToGroupDialog::MoveToGroupDialog(Gtk::Window* parent,
                                     const std::vector<FavoriteGroupChoice>& choices,
                                     const std::string& current, OnClose onClose)
    : Gtk::Dialog(tr("移动到分组", "Move to group"), true), onClose_(std::move(onClose)) {
  styleDialog(*this, parent, "move-to-group-dialog");
  set_default_size(360, -1);

  list_.set_name("move-to-group-list");
  list_.get_accessible()->set_name(tr("移动到分组", "Move to group"));
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  // One click is enough to choose. With the selection mode set to none, activation is the only
  // signal a row gives, and no row stays highlighted.
  list_.set_activate_on_single_click(true);
  for (const auto& choice : choices) {
    auto* row = Gtk::manage(new Gtk::ListBoxRow());
    row->set_name("move-to-group-" + choice.id);
    row->get_accessible()->set_name(choice.name);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->set_margin_top(10);
    line->set_margin_bottom(10);
    line->set_margin_start(16);
    line->set_margin_end(16);
    line->pack_start(*Gtk::manage(new Gtk::Image("folder-symbolic", Gtk::ICON_SIZE_BUTTON)),
                     Gtk::PACK_SHRINK);
    auto* name = Gtk::manage(new Gtk::Label(choice.name));
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    if (choice.id == current) {
      // The favourite is there already; choosing it changes nothing.
      line->pack_end(*Gtk::manage(new Gtk::Image("object-select-symbolic", Gtk::ICON_SIZE_BUTTON)),
                     Gtk::PACK_SHRINK);
      row->get_accessible()->set_description(tr("当前分组", "Current group"));
    }
    row->add(*line);
    list_.append(*row);
    // Filled in step with list_.append, so ids_[i] belongs to row i. Sorting the list or adding a
    // row without an id would make a click report the wrong group.
    ids_.push_back(choice.id);
  }
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    // get_index() gives -1 for a row that is no longer in a list, hence the lower bound. With
    // three choices, a click on the second row has index 1 and reports ids_[1]. The current
    // group's row is reported like the others.
    if (index >= 0 && index < static_cast<int>(ids_.size())) finish(ids_[index]);
  });

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // Without horizontal scrolling, long names are ellipsized instead. The list takes its natural
  // height up to 420 pixels and scrolls beyond that.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(420);
  scroller->add(list_);
  get_content_area()->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  scroller->show_all();
  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("move-to-group-cancel");
}

MoveToGroupDialog::~MoveToGroupDialog() {
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::nullopt);
}

void MoveToGroupDialog::finish(std::optional<std::string> groupId) {
  hide();
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::move(groupId));
}

// Cancel is the only button, and row clicks call finish() directly, so whatever id arrives here
// means that no group was chosen.
void MoveToGroupDialog::on_response(int) {
  finish(std::nullopt);
}

}  // namespace tavirel
