/*
 * Shows the account, a credential notice if there is one, and the list of settings on one
 * scrolling page. The constructor builds the widgets once; refresh then fills in texts, switch
 * positions and visibility from the controller, so a single call follows a change of state or of
 * language. Each settings row is kept in rows_ under its widget name, which row activation and
 * refreshSettings use to find it. Changes go through run, which passes the operation to home_.act
 * and refreshes afterwards if the page still exists. While refreshSettings moves the controls
 * itself, updating_ keeps their handlers from treating that as the user's choice.
 */
#include "app/screens/profile_page.h"

#include <algorithm>
#include <array>

#include "app/cloud/client_identity.h"
#include "app/l10n/l10n.h"
#include "app/model/alarm_edits.h"
#include "app/model/alarm_labels.h"
#include "app/platform/base/json_decode.h"
#include "app/screens/proxy_dialog.h"
#include "app/screens/radio_home.h"
#include "app/screens/update_check.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

// `value` serves both as the entry's id in the drop-down and as the language handed to
// updateDeviceSettings.
struct LanguageChoice {
  const char* value;
  const char* name;  // in its own language, whatever the language in force
};

// The entry "system" is not listed here: buildSettings puts it first, and refreshSettings gives it
// a text in the language in force.
constexpr std::array<LanguageChoice, 10> kLanguages = {{
    {"zh", "简体中文"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt", "Português"},
    {"nl", "Nederlands"},
    {"sv", "Svenska"},
    {"nb", "Norsk"},
    {"da", "Dansk"},
}};

// Share of the window's width given to the trailing column, before on_size_allocate clamps it.
constexpr double kTrailingShare = 0.33;

// The release this build is, without the build number ("1.6.25" of "1.6.25+87").
std::string appVersion() {
  const std::string version = client_identity::kVersion;
  // Without a '+', find returns npos and substr yields the whole version.
  return version.substr(0, version.find('+'));
}

// A text of the signed-in account, or none when it is absent or not a text.
std::optional<std::string> accountText(const std::optional<nlohmann::ordered_json>& account,
                                       const char* key) {
  return account ? stringMember(*account, key) : std::nullopt;
}

// A managed label that belongs to the container it is packed into. Pass null for no style class.
Gtk::Label* leftLabel(const char* styleClass) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_xalign(0);
  if (styleClass) label->get_style_context()->add_class(styleClass);
  return label;
}

Gtk::Image* chevron() {
  return Gtk::manage(new Gtk::Image("go-next-symbolic", Gtk::ICON_SIZE_BUTTON));
}

void card(Gtk::Box& box, const char* name) {
  box.set_name(name);
  box.get_style_context()->add_class("card");
  box.set_border_width(16);
}

}  // namespace

// The trailing column of a settings row: exactly the width the page gives it, whatever its
// control would like, so the columns of all rows line up.
class ProfilePage::TrailingColumn : public Gtk::Box {
 public:
  // Keeps a reference to the page's trailingWidth_, not a copy: one assignment there changes every
  // column, once each has been told to resize. The page must outlive its columns.
  explicit TrailingColumn(const int& width) : width_(width) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    // An equal minimum and natural width leaves the control inside no say in how wide the column
    // is.
    minimum = natural = width_;
  }
  // GTK may ask for the width with a given height instead, and has to get the same answer.
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    minimum = natural = width_;
  }

 private:
  const int& width_;
};

// A conflict outranks pending changes, so with both flags set the conflict is reported. Only the
// conflict sets the last field, which colours the icon as an error.
SyncStatus syncStatus(bool conflict, bool pending) {
  if (conflict) {
    return {tr("需要解决冲突", "Conflict needs attention"), "dialog-error-symbolic", true};
  }
  if (pending) return {tr("等待同步", "Waiting to sync"), "document-open-recent-symbolic", false};
  return {tr("已同步", "Synced"), "object-select-symbolic", false};
}

ProfilePage::ProfilePage(RadioHome& home) : home_(home) {
  set_name("profile-page");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_margin_top(16);
  column_.set_margin_bottom(16);
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  add(column_);
  buildNotice();
  buildAccount();
  buildSettings();
  // Runs before set_no_show_all below, because a widget with that flag is skipped together with
  // its children; the notice's lock and text would then stay hidden. The refresh at the end
  // decides which of the conditional widgets remain visible.
  show_all_children();
  // Widgets shown only in some states keep their own visibility when a parent shows all.
  for (Gtk::Widget* conditional :
       std::initializer_list<Gtk::Widget*>{&notice_, &avatarEdit_, &avatar_, &revision_}) {
    conditional->set_no_show_all(true);
  }
  refresh();
}

// Coroutines and dialog callbacks hold their own copy of alive_ and test it before they use the
// page. The pending idle callback makes no such test, so it is disconnected.
ProfilePage::~ProfilePage() {
  *alive_ = false;
  resizeTrailing_.disconnect();
}

void ProfilePage::buildNotice() {
  card(notice_, "credential-notice");
  auto* lock = Gtk::manage(new Gtk::Image("changes-prevent-symbolic", Gtk::ICON_SIZE_BUTTON));
  lock->set_valign(Gtk::ALIGN_START);
  noticeText_.set_name("credential-notice-text");
  noticeText_.set_xalign(0);
  noticeText_.set_line_wrap(true);
  notice_.pack_start(*lock, Gtk::PACK_SHRINK);
  notice_.pack_start(noticeText_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(notice_, Gtk::PACK_SHRINK);
}

void ProfilePage::buildAccount() {
  card(account_, "account-card");
  iconButton(avatarEdit_, "profile-avatar-edit", "avatar-default-symbolic");
  avatar_.set_name("profile-avatar");
  avatar_.set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  avatar_.set_valign(Gtk::ALIGN_CENTER);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  accountTitle_.set_name("profile-account-title");
  accountTitle_.set_xalign(0);
  accountTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  accountSubtitle_.set_name("profile-account-subtitle");
  accountSubtitle_.set_xalign(0);
  accountSubtitle_.set_line_wrap(true);
  accountSubtitle_.get_style_context()->add_class("secondary-text");
  texts->pack_start(accountTitle_, Gtk::PACK_SHRINK);
  texts->pack_start(accountSubtitle_, Gtk::PACK_SHRINK);
  accountAction_.set_name("profile-account-action");
  accountAction_.set_valign(Gtk::ALIGN_CENTER);
  avatarEdit_.signal_clicked().connect([this] { home_.openAccountPage(); });
  // Decides by the account at the time of the click, not by the button's label.
  accountAction_.signal_clicked().connect([this] {
    if (home_.controller().account()) {
      run(home_.controller().logout());
    } else {
      home_.loginDialog();
    }
  });
  // Both avatars are packed, and refreshAccount shows one of them: the editing button when signed
  // in, the plain image otherwise.
  account_.pack_start(avatarEdit_, Gtk::PACK_SHRINK);
  account_.pack_start(avatar_, Gtk::PACK_SHRINK);
  account_.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  account_.pack_end(accountAction_, Gtk::PACK_SHRINK);
  column_.pack_start(account_, Gtk::PACK_SHRINK);
}

void ProfilePage::buildSettings() {
  settings_.set_name("profile-settings");
  settings_.get_style_context()->add_class("card");
  settings_.set_selection_mode(Gtk::SELECTION_NONE);
  settings_.set_activate_on_single_click(true);
  settings_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // Rows are found by widget name, which addRow sets to the key in rows_. A row without a tap
    // action does nothing.
    const auto it = rows_.find(row->get_name());
    if (it != rows_.end() && it->second.tap) it->second.tap();
  });
  column_.pack_start(settings_, Gtk::PACK_SHRINK);

  language_.set_name("language-select");
  // Left without text here; refreshSettings writes it.
  language_.append("system", "");
  for (const LanguageChoice& choice : kLanguages) language_.append(choice.value, choice.name);
  // Long names shorten rather than widen the trailing column.
  for (Gtk::CellRenderer* cell : language_.get_cells()) {
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
    }
  }
  language_.signal_changed().connect([this] {
    // refreshSettings selects entries too; only a choice by the user may start an update.
    if (updating_) return;
    const std::string value = language_.get_active_id();
    // An empty id means that no entry is active. Choosing the language already in force needs no
    // update either.
    if (value.empty() || value == home_.controller().language()) return;
    run(home_.controller().updateDeviceSettings(value));
  });
  addRow("profile-language", &language_, {}, true);

  addRow("profile-recordings", chevron(), [this] { home_.openRecordingHistory(); });

  alarmFadeSwitch_.set_name("alarm-fade-switch");
  alarmFadeSwitch_.property_active().signal_changed().connect([this] {
    if (!updating_) setAlarmFadeEnabled(alarmFadeSwitch_.get_active());
  });
  addRow("profile-alarm-fade", &alarmFadeSwitch_,
         [this] { setAlarmFadeEnabled(!storedAlarmFade(home_.controller().state()).enabled); });
  addRow("profile-alarm-fade-settings", chevron(), [this] { alarmFadeDialog(); });

  proxySwitch_.set_name("proxy-switch");
  proxySwitch_.property_active().signal_changed().connect([this] {
    if (!updating_) setProxyEnabled(proxySwitch_.get_active());
  });
  addRow("profile-proxy", &proxySwitch_,
         [this] { setProxyEnabled(!home_.controller().proxyEnabled()); });
  // On one line the address is cut with an ellipsis instead of wrapping as other subtitles do.
  rows_["profile-proxy"].subtitle->set_line_wrap(false);
  rows_["profile-proxy"].subtitle->set_ellipsize(Pango::ELLIPSIZE_END);

  SettingRow& proxyConfig = addRow("profile-proxy-config", chevron(), [this] { proxyDialog(); });
  // The subtitle wraps from addRow on; GTK honours the line limit only when wrapping and
  // ellipsizing are both on, so a long address takes two lines and is then cut.
  proxyConfig.subtitle->set_lines(2);
  proxyConfig.subtitle->set_ellipsize(Pango::ELLIPSIZE_END);

  revision_.set_name("sync-revision");
  revision_.get_style_context()->add_class("secondary-text");
  syncIcon_.set_name("sync-status");
  errorColour_ = Gtk::CssProvider::create();
  try {
    // Uses the theme's own error colour. If loading fails, the page still works, and only this
    // colouring is lost.
    errorColour_->load_from_data("image.error { color: @error_color; }");
  } catch (const Glib::Error& e) {
    g_warning("Sync status style could not be loaded: %s", e.what().c_str());
  }
  // Added to the icon's own style context, so the rule affects no other image.
  syncIcon_.get_style_context()->add_provider(errorColour_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  syncTrailing_.pack_start(revision_, Gtk::PACK_SHRINK);
  syncTrailing_.pack_start(syncIcon_, Gtk::PACK_SHRINK);
  addRow("profile-sync", &syncTrailing_, [this] {
    RadioController& controller = home_.controller();
    // The order matters: without an account there is nothing to sync, so signing in comes first; a
    // conflict has to be settled next, and only then is the state fetched.
    if (!controller.account()) {
      home_.loginDialog();
    } else if (controller.syncConflict()) {
      home_.conflictDialog();
    } else {
      run(controller.refreshState());
    }
  });

  supportEmail_.set_name("support-email");
  supportEmail_.set_text(TAVIREL_SUPPORT_EMAIL);
  supportEmail_.set_tooltip_text(TAVIREL_SUPPORT_EMAIL);
  supportEmail_.set_selectable(true);
  supportEmail_.set_ellipsize(Pango::ELLIPSIZE_END);
  // The empty action makes the row not activatable; the text can still be selected for copying.
  addRow("profile-support", &supportEmail_, {});
  // The text must be set before it is measured. Later calls come only from a change of the
  // column's width.
  fitSupportEmail();

  version_.set_name("app-version");
  version_.set_text(appVersion());
  addRow("profile-version", &version_, {});

  addRow("profile-update", chevron(), [this] { checkUpdate(); });
  // Tells the check, whenever it asks, whether the page is on screen. The update row reads
  // updateCheck_ only when tapped, so creating it after the row is fine.
  updateCheck_ = std::make_unique<UpdateCheck>(home_, [this] { return shown(); });
}

ProfilePage::SettingRow& ProfilePage::addRow(const std::string& key, Gtk::Widget* control,
                                             std::function<void()> tap, bool fill) {
  // Creates the entry, so each key may be used for one row only; a repeated key would overwrite
  // the first row's pointers.
  SettingRow& row = rows_[key];
  row.tap = std::move(tap);
  row.row = Gtk::manage(new Gtk::ListBoxRow());
  row.row->set_name(key);
  // Reads row.tap, which therefore has to be moved into place first.
  row.row->set_activatable(static_cast<bool>(row.tap));
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  line->set_border_width(12);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  row.title = leftLabel(nullptr);
  row.title->set_name(key + "-title");
  row.title->set_line_wrap(true);
  row.subtitle = leftLabel("secondary-text");
  row.subtitle->set_name(key + "-subtitle");
  row.subtitle->set_line_wrap(true);
  // Breaks inside a word if need be, so a long address without spaces cannot force the row wider.
  row.subtitle->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Shown by refresh when there is a subtitle.
  row.subtitle->set_no_show_all(true);
  texts->pack_start(*row.title, Gtk::PACK_SHRINK);
  texts->pack_start(*row.subtitle, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row.trailing = Gtk::manage(new TrailingColumn(trailingWidth_));
  row.trailing->set_name(key + "-trailing");
  row.trailing->set_valign(Gtk::ALIGN_CENTER);
  // A row without a control still gets its empty column, which keeps the text widths of all rows
  // equal.
  if (control) {
    control->set_valign(Gtk::ALIGN_CENTER);
    // With `fill` the control takes the whole column, as the drop-down does; otherwise it keeps
    // its own size at the column's end.
    if (fill) {
      row.trailing->pack_start(*control, Gtk::PACK_EXPAND_WIDGET);
    } else {
      row.trailing->pack_end(*control, Gtk::PACK_SHRINK);
    }
  }
  line->pack_end(*row.trailing, Gtk::PACK_SHRINK);
  row.row->add(*line);
  settings_.append(*row.row);
  return row;
}

void ProfilePage::refresh() {
  RadioController& controller = home_.controller();
  const auto& notice = controller.credentialNotice();
  notice_.set_visible(notice.has_value());
  // The text is left alone when there is no notice, since the box is hidden then.
  if (notice) noticeText_.set_text(*notice);
  refreshAccount();
  refreshSettings();
}

void ProfilePage::refreshAccount() {
  const auto& account = home_.controller().account();
  const bool signedIn = account.has_value();
  avatarEdit_.set_visible(signedIn);
  avatar_.set_visible(!signedIn);
  setTooltip(avatarEdit_, tr("修改账号信息", "Edit account"));
  accountTitle_.set_text(accountText(account, "nickname").value_or(tr("未登录", "Not signed in")));
  accountSubtitle_.set_text(accountText(account, "account")
                                .value_or(tr("登录以同步收藏、闹钟与设置",
                                             "Sign in to sync favorites, alarms, and settings")));
  accountAction_.set_label(signedIn ? tr("退出", "Sign out")
                                    : tr("登录 / 注册", "Sign in / Register"));
}

void ProfilePage::refreshSettings() {
  RadioController& controller = home_.controller();
  auto setRow = [this](const char* key, const std::string& title, const std::string& subtitle) {
    // `at` throws for an unknown key, so every key used below must have been added in
    // buildSettings.
    SettingRow& row = rows_.at(key);
    row.title->set_text(title);
    row.subtitle->set_text(subtitle);
    // An empty subtitle is hidden so that it takes no space under the title.
    row.subtitle->set_visible(!subtitle.empty());
    // Gives assistive technology a name for the row itself; the switches and the drop-down get
    // theirs separately below.
    row.row->get_accessible()->set_name(title);
  };

  const std::string languageTitle = tr("界面语言", "Language");
  setRow("profile-language", languageTitle, "");
  language_.get_accessible()->set_name(languageTitle);
  setRow("profile-recordings", tr("历史录音", "Recordings"),
         tr("浏览、删除录音，使用系统播放器打开",
            "Browse or delete recordings and open them in the system player"));
  const AlarmFadeSettings fade = storedAlarmFade(controller.state());
  const std::string fadeTitle = tr("闹钟音量渐增", "Gradually increase alarm volume");
  setRow("profile-alarm-fade", fadeTitle,
         alarmFadeSummary(fade.start, fade.end, fade.seconds, uiLocale().languageCode));
  alarmFadeSwitch_.get_accessible()->set_name(fadeTitle);
  setRow("profile-alarm-fade-settings", tr("音量渐增设置", "Alarm volume ramp settings"), "");
  const std::string proxyTitle = tr("使用代理服务器播放", "Use proxy server for playback");
  setRow("profile-proxy", proxyTitle,
         controller.proxyEnabled() ? controller.proxyUrl() : tr("未启用", "Disabled"));
  proxySwitch_.get_accessible()->set_name(proxyTitle);
  setRow("profile-proxy-config", tr("代理服务器配置", "Proxy server configuration"),
         controller.proxyUrl().empty() ? tr("HTTP / SOCKS4 / SOCKS5，例如 socks5://127.0.0.1:7890",
                                            "HTTP / SOCKS4 / SOCKS5, e.g. socks5://127.0.0.1:7890")
                                       : controller.proxyUrl());
  setRow("profile-sync", tr("同步个人配置", "Sync personal settings"), "");
  setRow("profile-support", "E-mail:", "");
  setRow("profile-version", tr("软件版本", "App version"), "");
  setRow("profile-update", tr("检查版本更新", "Check for updates"), "");

  // The drop-down's first entry follows the language in force; the others keep their own.
  const std::string systemDefault = tr("跟随系统", "System default");
  auto store = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(language_.get_model());
  if (store && !store->children().empty()) {
    // Column 0 of a ComboBoxText model holds the shown text. It is changed in place and only when
    // it differs, so the selected entry stays selected.
    Gtk::TreeRow first = *store->children().begin();
    Glib::ustring shown;
    first.get_value(0, shown);
    if (shown.raw() != systemDefault) first.set_value(0, Glib::ustring(systemDefault));
  }

  // Setting a control emits the same signals as a user's click. Without this flag each refresh
  // could start an update, which ends in another refresh.
  updating_ = true;
  // set_active_id returns false when no entry has the id: a language outside kLanguages, such as
  // "it", then shows as "system".
  if (language_.get_active_id().raw() != controller.language() &&
      !language_.set_active_id(controller.language())) {
    language_.set_active_id("system");
  }
  if (alarmFadeSwitch_.get_active() != fade.enabled) alarmFadeSwitch_.set_active(fade.enabled);
  if (proxySwitch_.get_active() != controller.proxyEnabled()) {
    proxySwitch_.set_active(controller.proxyEnabled());
  }
  updating_ = false;

  const int revision = controller.revision();
  revision_.set_visible(controller.account().has_value());
  revision_.set_text("(Rev: " + std::to_string(revision) + ")");
  const SyncStatus status = syncStatus(controller.syncConflict(), controller.syncPending());
  syncIcon_.set_from_icon_name(status.icon, Gtk::ICON_SIZE_BUTTON);
  auto style = syncIcon_.get_style_context();
  // The class matched by the style rule loaded in buildSettings; it has to be removed again once
  // the conflict is gone.
  if (status.error) {
    style->add_class("error");
  } else {
    style->remove_class("error");
  }
  setTooltip(syncIcon_, "Revision " + std::to_string(revision) + " · " + status.text);
}

void ProfilePage::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ScrolledWindow::on_size_allocate(allocation);
  Gtk::Widget* top = get_toplevel();
  // Goes by the whole window when the page sits in one, and by the page's own width otherwise.
  const int windowWidth =
      top && top->get_is_toplevel() ? top->get_allocated_width() : allocation.get_width();
  // A window 850 pixels wide gives 280.5, cut to 280, which is then held between the two limits.
  wantedTrailingWidth_ = std::clamp(static_cast<int>(windowWidth * kTrailingShare),
                                    kTrailingMinWidth, kTrailingMaxWidth);
  // One pending callback is enough: it reads wantedTrailingWidth_ when it runs and so applies the
  // latest width, however many allocations came before.
  if (wantedTrailingWidth_ == trailingWidth_ || resizeTrailing_.connected()) return;
  // New size requests from inside an allocation would restart the layout while it runs.
  resizeTrailing_ = Glib::signal_idle().connect([this] {
    setTrailingWidth(wantedTrailingWidth_);
    return false;
  });
}

void ProfilePage::setTrailingWidth(int width) {
  if (width == trailingWidth_) return;
  // Stored before the resize requests, because the columns read it through their reference when
  // GTK asks for their width.
  trailingWidth_ = width;
  for (auto& [key, row] : rows_) row.trailing->queue_resize();
  fitSupportEmail();
}

void ProfilePage::fitSupportEmail() {
  // The address is shown whole: a long one is drawn smaller rather than cut.
  const int width = trailingWidth_;
  int textWidth = 0;
  int textHeight = 0;
  // A fresh layout carries none of the label's attributes, so the text is measured at full size
  // even if it was scaled down before.
  supportEmail_.create_pango_layout(supportEmail_.get_text())
      ->get_pixel_size(textWidth, textHeight);
  Pango::AttrList attributes;
  if (textWidth > width) {
    // A text 200 pixels wide in a column of 150 is drawn at 0.75 of its size.
    auto scale = Pango::Attribute::create_attr_scale(static_cast<double>(width) / textWidth);
    attributes.insert(scale);
  }
  // When the text fits, the list is empty, which removes an earlier reduction.
  supportEmail_.set_attributes(attributes);
}

void ProfilePage::setProxyEnabled(bool value) {
  RadioController& controller = home_.controller();
  // The proxy cannot be turned on without an address, so the dialog asks for one first and turns
  // the proxy on when it is saved. Turning it off needs no address.
  if (value && controller.proxyUrl().empty()) {
    proxyDialog(true);
    return;
  }
  // Only the on/off value is given; language and address are passed as empty arguments.
  run(controller.updateDeviceSettings({}, {}, value));
}

void ProfilePage::proxyDialog(bool enableAfterSave) {
  // Replacing the previous dialog is safe: it closed before the page could be tapped again.
  if (proxyDialog_) proxyDialog_->hide();
  proxyDialog_ = std::make_unique<ProxyDialog>(
      home_.window(), home_.controller().proxyUrl(),
      [this, enableAfterSave](std::string address) {
        // The address is saved in both cases; the on/off value goes along only if the dialog was
        // opened by turning the proxy on.
        run(home_.controller().updateDeviceSettings(
            {}, std::move(address), enableAfterSave ? std::optional<bool>(true) : std::nullopt));
      },
      // A switch turned on to open the dialog goes back to what is in force.
      [this] { refresh(); });
  proxyDialog_->show();
}

void ProfilePage::setAlarmFadeEnabled(bool enabled) {
  // The change is made to the document that mutate hands in, with `enabled` captured by value. The
  // qualified name inside is needed because this method hides the free function of the same name.
  run(home_.controller().mutate([enabled](nlohmann::ordered_json& document) {
    tavirel::setAlarmFadeEnabled(document, enabled);
  }));
}

void ProfilePage::alarmFadeDialog() {
  // The dialog's callback gets its own copy of the flag, so it can tell whether the page still
  // exists before using `this`.
  auto alive = alive_;
  auto onClose = [this, alive](std::optional<AlarmFadeSettings> values) {
    // No values means there is nothing to store, and the document stays as it is.
    if (!*alive || !values) return;
    run(home_.controller().mutate([fade = *values](nlohmann::ordered_json& document) {
      setAlarmFade(document, fade.start, fade.end, fade.seconds);
    }));
  };
  alarmFadeDialog_
      .hold(std::make_unique<AlarmFadeDialog>(
          home_.window(), storedAlarmFade(home_.controller().state()), std::move(onClose)))
      .show();
}

void ProfilePage::checkUpdate() {
  updateCheck_->start();
}

Gtk::Dialog* ProfilePage::updateDialog() {
  return updateCheck_->dialog();
}

// The common way for this page to start an operation without waiting for it.
void ProfilePage::run(async::Task<void> operation) {
  async::spawn(runThenRefresh(std::move(operation)));
}

// The operation is taken by value so that it lives in the coroutine's frame, since the caller's
// object may be gone before the work ends.
async::Task<void> ProfilePage::runThenRefresh(async::Task<void> operation) {
  // Copied before the first suspension: the page may be destroyed during the wait, and then even
  // reading the member alive_ would be invalid.
  auto alive = alive_;
  co_await home_.act(std::move(operation));
  // Also puts a switch back to the state in force if the operation did not change it.
  if (*alive) refresh();
}

bool ProfilePage::shown() {
  // Both tests are needed: the tab can be the selected one while its window is not mapped.
  return home_.tabIndex() == RadioHome::kMeTab && get_mapped();
}

}  // namespace tavirel
