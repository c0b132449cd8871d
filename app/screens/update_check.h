// The update check of the Me tab: asks the cloud for the newest release of this build and
// offers it; "Download update" opens its page in the browser. The program downloads nothing.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/cloud/release_offer.h"
#include "app/platform/async/task.h"

namespace tavirel {

class RadioHome;

class UpdateCheck {
 public:
  // `shown` tells whether the page that asked is still on screen when the answer arrives;
  // when it is not, the answer is dropped.
  UpdateCheck(RadioHome& home, std::function<bool()> shown);
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // Runs the check through home.act: a failure ends as a snack bar.
  void start();

  // The offer of the newest check, or null before one was shown.
  Gtk::Dialog* dialog() { return dialog_.get(); }

 private:
  async::Task<void> check();
  void offer(const ReleaseOffer& release);
  void onAnswer(int response, const std::string& url);

  RadioHome& home_;
  std::function<bool()> shown_;
  std::unique_ptr<Gtk::Dialog> dialog_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
