#include "app/screens/radio_home.h"

#include "app/l10n/l10n.h"

namespace tavirel {

namespace {
struct TabSpec {
  const char* key;
  const char* zh;
  const char* en;
  const char* icon;
};

constexpr std::array<TabSpec, 5> kTabs = {{
    {"favorites", "收藏", "Favorites", "emblem-favorite-symbolic"},
    {"stations", "电台", "Stations", "audio-x-generic-symbolic"},
    {"recent", "最近", "Recent", "document-open-recent-symbolic"},
    {"alarms", "闹钟", "Alarms", "alarm-symbolic"},
    {"me", "我的", "Me", "avatar-default-symbolic"},
}};
}  // namespace

std::vector<std::string> RadioHome::titles() {
  std::vector<std::string> out;
  for (const auto& tab : kTabs) out.push_back(tr(tab.zh, tab.en));
  return out;
}

RadioHome::RadioHome(RadioController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), controller_(controller) {
  set_name("radio-home");
  appBar_.get_style_context()->add_class("app-bar");
  title_.get_style_context()->add_class("title");
  title_.set_xalign(0);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(appBar_, Gtk::PACK_SHRINK);

  pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  pack_start(pages_, Gtk::PACK_EXPAND_WIDGET);
  buildNavigationBar();
  pack_start(navigationBar_, Gtk::PACK_SHRINK);
  show_all_children();
  refresh();
  async::spawn(controller_.initialize());
}

void RadioHome::buildNavigationBar() {
  navigationBar_.get_style_context()->add_class("nav-bar");
  navigationBar_.set_homogeneous(true);
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    auto* page = Gtk::manage(new Gtk::Label());
    page->get_style_context()->add_class("page");
    page->get_style_context()->add_class("secondary-text");
    page->set_name(std::string("page-") + kTabs[i].key);
    pages_.add(*page, kTabs[i].key);

    auto* button = Gtk::manage(new Gtk::Button());
    button->set_name(std::string("tab-") + kTabs[i].key);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* indicator = Gtk::manage(new Gtk::Box());
    indicator->get_style_context()->add_class("indicator");
    indicator->set_halign(Gtk::ALIGN_CENTER);
    indicator->add(*Gtk::manage(new Gtk::Image(kTabs[i].icon, Gtk::ICON_SIZE_LARGE_TOOLBAR)));
    auto* label = Gtk::manage(new Gtk::Label());
    column->pack_start(*indicator, Gtk::PACK_SHRINK);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*column);
    button->signal_clicked().connect([this, i] { selectTab(static_cast<int>(i)); });
    navigationBar_.pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    tabs_[i] = Tab{button, label, page};
  }
}

void RadioHome::selectTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  tabIndex_ = index;
  refresh();
}

void RadioHome::refresh() {
  const auto labels = titles();
  title_.set_text(labels[tabIndex_]);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    auto& tab = tabs_[i];
    tab.label->set_text(labels[i]);
    tab.button->get_accessible()->set_name(labels[i]);
    auto style = tab.button->get_style_context();
    if (static_cast<int>(i) == tabIndex_) {
      style->add_class("selected");
    } else {
      style->remove_class("selected");
    }
    // Pages of features still to come say so rather than stay blank.
    static_cast<Gtk::Label*>(tab.page)->set_text(labels[i]);
  }
  pages_.set_visible_child(kTabs[tabIndex_].key);
}

}  // namespace tavirel
