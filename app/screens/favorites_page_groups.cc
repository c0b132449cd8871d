// The Favorites tab's group operations: the move sheet, the group name dialog, the delete
// confirmation, and creating, renaming and deleting the shown group.
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/async/completion.h"
#include "app/screens/favorites_page.h"
#include "app/screens/radio_home.h"

namespace tavirel {

void FavoritesPage::moveFavorite(const Station& station) {
  // The group is remembered as it was when the sheet opened, so the comparison below doesn't
  // depend on a later group change.
  const std::string from = home_.favoriteGroupId;
  auto alive = alive_;
  auto onClose = [this, alive, stationId = station.id(), from](std::optional<std::string> groupId) {
    // The flag is tested first, since the dialog may report after the page is gone. Cancelling or
    // picking the same group changes nothing.
    if (!*alive || !groupId || *groupId == from) return;
    async::spawn(change(home_.controller().moveFavoriteToGroup(stationId, *groupId)));
  };
  moveDialog_
      .hold(std::make_unique<MoveToGroupDialog>(home_.window(), groupChoices(), from,
                                                std::move(onClose)))
      .show();
}

async::Task<std::optional<std::string>> FavoritesPage::promptFavoriteGroupName(
    std::string initial) {
  // Shared between this coroutine and the dialog's callback, so the callback has somewhere to
  // write however long either of them lives.
  auto answer = std::make_shared<std::optional<std::string>>();
  async::Completion closed;
  FavoriteGroupNameDialog::OnClose onClose = [answer,
                                              closed](std::optional<std::string> name) mutable {
    *answer = std::move(name);
    // Comes after the answer is stored, because it lets the waiting coroutine go on and read it.
    closed.succeed();
  };
  nameDialog_
      .hold(std::make_unique<FavoriteGroupNameDialog>(home_.window(), initial, std::move(onClose)))
      .show();
  co_await closed;
  co_return std::move(*answer);
}

async::Task<bool> FavoritesPage::confirmDelete() {
  // Starts as false, so only an explicit confirmation leads to a deletion.
  auto answer = std::make_shared<bool>(false);
  async::Completion closed;
  DeleteFavoriteGroupDialog::OnClose onClose = [answer, closed](bool confirmed) mutable {
    *answer = confirmed;
    closed.succeed();
  };
  deleteDialog_
      .hold(std::make_unique<DeleteFavoriteGroupDialog>(home_.window(), std::move(onClose)))
      .show();
  co_await closed;
  co_return *answer;
}

async::Task<void> FavoritesPage::change(async::Task<void> operation) {
  // The copy lives in the coroutine and can be read after the wait even if the page, with its own
  // pointer, has been destroyed.
  auto alive = alive_;
  co_await home_.act(std::move(operation));
  if (*alive) refresh();
}

async::Task<void> FavoritesPage::createFavoriteGroup() {
  auto alive = alive_;
  // Taken before the first wait, while the page's members can certainly be read.
  RadioHome& home = home_;
  std::optional<std::string> name = co_await promptFavoriteGroupName(std::string());
  if (!*alive || !name) co_return;
  std::string id;
  std::exception_ptr failure;
  try {
    // Awaited directly and not through change(), because the new id is needed to show the group.
    id = co_await home.controller().createFavoriteGroup(*name);
  } catch (...) {
    // The failure is kept until after the alive check, so that neither outcome is shown for a page
    // that is gone.
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    home.showSnackBar(errorDisplayText(failure));
    co_return;
  }
  // Set before refresh(), which selects this group, or falls back to the default one if the
  // controller doesn't list the id.
  home.favoriteGroupId = id;
  refresh();
}

async::Task<void> FavoritesPage::renameFavoriteGroup() {
  auto alive = alive_;
  // The rename applies to the group the dialog was opened for, even if another one is shown by the
  // time the name arrives.
  const std::string groupId = home_.favoriteGroupId;
  if (groupId == kDefaultGroup) co_return;
  const std::vector<FavoriteGroupChoice> choices = groupChoices();
  std::string current;
  for (const auto& choice : choices) {
    if (choice.id == groupId) current = choice.name;
  }
  // The current name fills the dialog at first, and it is empty if the group is no longer among
  // the choices.
  std::optional<std::string> name = co_await promptFavoriteGroupName(current);
  if (!*alive || !name) co_return;
  co_await change(home_.controller().renameFavoriteGroup(groupId, *name));
}

async::Task<void> FavoritesPage::deleteFavoriteGroup() {
  auto alive = alive_;
  // Copied before the question is asked, so the confirmed deletion hits the group that was shown
  // at that moment.
  const std::string groupId = home_.favoriteGroupId;
  if (groupId == kDefaultGroup) co_return;
  const bool confirmed = co_await confirmDelete();
  if (!*alive || !confirmed) co_return;
  // `change` re-reads the controller, which shows the default group once this one is gone.
  co_await change(home_.controller().deleteFavoriteGroup(groupId));
}

}  // namespace tavirel
