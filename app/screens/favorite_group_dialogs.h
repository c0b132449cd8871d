// The dialogs of the favourite groups: the name of a new or renamed group, the confirmation
// before a group is deleted and the choice of a group to move a favourite to. None of them
// blocks: the caller shows one, and it reports exactly once through its callback, when it is
// answered or closed, or when it is destroyed unanswered (as a cancel).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavirel {

class FavoriteGroupNameDialog : public Gtk::Dialog {
 public:
  static constexpr int kMaxLength = 40;
  // The text as typed after "Save" (or Enter); none when cancelled or closed.
  using OnClose = std::function<void(std::optional<std::string> name)>;

  // A new group when `initial` is empty, otherwise a renaming that starts from `initial`.
  FavoriteGroupNameDialog(Gtk::Window* parent, const std::string& initial, OnClose onClose);
  ~FavoriteGroupNameDialog() override;

  Gtk::Entry& field() { return field_; }
  // "12/40": characters typed out of the most allowed.
  Gtk::Label& counter() { return counter_; }

 protected:
  void on_response(int response) override;

 private:
  void updateCounter();

  OnClose onClose_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label caption_;
  Gtk::Entry field_;
  Gtk::Label counter_;
};

class DeleteFavoriteGroupDialog : public Gtk::MessageDialog {
 public:
  // True after "Delete"; false when cancelled or closed.
  using OnClose = std::function<void(bool confirmed)>;

  DeleteFavoriteGroupDialog(Gtk::Window* parent, OnClose onClose);
  ~DeleteFavoriteGroupDialog() override;

 protected:
  void on_response(int response) override;

 private:
  OnClose onClose_;
};

struct FavoriteGroupChoice {
  std::string id;
  std::string name;
  bool operator==(const FavoriteGroupChoice&) const = default;
};

class MoveToGroupDialog : public Gtk::Dialog {
 public:
  // The chosen group's id; none when closed without a choice.
  using OnClose = std::function<void(std::optional<std::string> groupId)>;

  // One row per choice, in order; the row of `current` carries a check mark.
  MoveToGroupDialog(Gtk::Window* parent, const std::vector<FavoriteGroupChoice>& choices,
                    const std::string& current, OnClose onClose);
  ~MoveToGroupDialog() override;

 protected:
  void on_response(int response) override;

 private:
  void finish(std::optional<std::string> groupId);

  OnClose onClose_;
  Gtk::ListBox list_;
  std::vector<std::string> ids_;
};

}  // namespace tavirel
