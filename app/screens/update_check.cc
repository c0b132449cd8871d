/*
 * Asks the controller for the latest release and either says that there is none or offers it in a
 * dialog, whose download button opens the release's page through the URL opener. The request and
 * the page opening are coroutines started through the home's act(), so start() and the dialog's
 * handler do not wait for them. The dialog belongs to this object and is reused by none of the
 * later offers: each builds its own.
 */
#include "app/screens/update_check.h"

#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"
#include "app/screens/radio_home.h"

namespace tavirel {

namespace {

async::Task<void> openDownloadPage(UrlOpener& opener, std::string url) {
  // Tested before the opener is given the address; this failure and a refused opening both leave
  // the task as exceptions.
  if (!isHttpsAddress(url)) {
    throw StateError(tr("更新地址必须使用 HTTPS", "The update URL must use HTTPS"));
  }
  const bool opened = co_await opener.openUri(std::move(url));
  if (!opened) throw StateError(tr("无法打开更新页面", "Could not open the update page"));
}

}  // namespace

UpdateCheck::UpdateCheck(RadioHome& home, std::function<bool()> shown)
    : home_(home), shown_(std::move(shown)) {}

UpdateCheck::~UpdateCheck() {
  *alive_ = false;
}

void UpdateCheck::start() {
  async::spawn(home_.act(check()));
}

async::Task<void> UpdateCheck::check() {
  // Copied into the coroutine frame so that the flag can still be read if this object is destroyed
  // during the request.
  auto alive = alive_;
  const nlohmann::ordered_json answer = co_await home_.controller().latestRelease();
  // The order matters: `shown_` is a member, so it may be called only once the object is known to
  // be alive.
  if (!*alive || !shown_()) co_return;
  const std::optional<ReleaseOffer> release = readReleaseAnswer(answer);
  if (!release) {
    home_.showSnackBar(tr("当前没有已发布的新版本", "No published update is available"));
    co_return;
  }
  offer(*release);
}

void UpdateCheck::offer(const ReleaseOffer& release) {
  const std::string notes =
      release.notes.empty() ? tr("优化用户体验", "Improved user experience.") : release.notes;
  // An earlier offer may still be open; it is hidden here and destroyed by the assignment below.
  if (dialog_) dialog_->hide();
  dialog_ = std::make_unique<Gtk::Dialog>(
      tr("新版本 " + release.version, "New version " + release.version), true);
  dialog_->set_name("update-dialog");
  dialog_->get_style_context()->add_class("radio-dialog");
  if (Gtk::Window* window = home_.window()) dialog_->set_transient_for(*window);
  auto* text = Gtk::manage(new Gtk::Label(
      notes + "\n\n" +
      tr("将在系统浏览器中下载更新包，请下载后打开并覆盖安装。不要卸载旧版，以免丢失本地录音。",
         "The update will download in your browser. Open it and install over the current app; "
         "do not uninstall the old version or local recordings may be lost.")));
  text->set_name("update-dialog-text");
  text->set_xalign(0);
  text->set_line_wrap(true);
  text->set_max_width_chars(56);
  text->set_margin_start(24);
  text->set_margin_end(24);
  text->set_margin_top(12);
  text->set_margin_bottom(12);
  dialog_->get_content_area()->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  dialog_->add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("update-dialog-cancel");
  dialog_->add_button(tr("下载更新", "Download update"), Gtk::RESPONSE_ACCEPT)
      ->set_name("update-dialog-download");
  dialog_->set_default_response(Gtk::RESPONSE_ACCEPT);
  // The URL is captured by value: `release` refers to a local of check(), which is gone by the
  // time the user answers.
  dialog_->signal_response().connect(
      [this, url = release.url](int response) { onAnswer(response, url); });
  dialog_->show_all();
}

void UpdateCheck::onAnswer(int response, const std::string& url) {
  // The dialog stays alive (hidden) until the next offer or the page goes: it is still running
  // this handler.
  dialog_->hide();
  // Any other response, closing the window included, does no more than hide the dialog.
  if (response == Gtk::RESPONSE_ACCEPT)
    async::spawn(home_.act(openDownloadPage(home_.urlOpener(), url)));
}

}  // namespace tavirel
