// The message channel "tavirel_radio/recordings" through which the recordings library asks the
// host to hand a saved recording to the desktop's player. It has one method, "open", with the
// file's path as its only argument, answered with no value.
//
// The channel is our own small object: the default handler opens the file in the desktop's
// default application through a UrlOpener; a build or test may remove or replace it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/url_opener.h"

namespace tavirel {

// No handler is installed, or the handler does not know the method.
class MissingChannelHandler : public Error {
 public:
  MissingChannelHandler(const std::string& channel, const std::string& method)
      : Error("No handler for method " + method + " on channel " + channel) {}
};

// The host answered with an error. `message` may be absent; the text form is then the code.
class HostChannelError : public Error {
 public:
  HostChannelError(std::string code, std::optional<std::string> message)
      : Error(message ? *message : code), code_(std::move(code)), message_(std::move(message)) {}
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
};

class RecordingsChannel {
 public:
  static constexpr const char* kName = "tavirel_radio/recordings";
  static constexpr const char* kOpenMethod = "open";

  // Completes when the host has done what was asked; fails with HostChannelError, or with
  // MissingChannelHandler for a method it does not know.
  using Handler =
      std::function<async::Task<void>(std::string method, std::vector<std::string> arguments)>;

  // A channel without a handler.
  RecordingsChannel() = default;
  // A channel whose handler opens files through `opener`, which must outlive the channel.
  explicit RecordingsChannel(UrlOpener& opener);

  // Replaces the handler; an empty function removes it.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  bool hasHandler() const { return static_cast<bool>(handler_); }

  // Sends `method` to the handler. Failures of the handler other than the two channel errors
  // arrive as HostChannelError with their text.
  async::Task<void> invoke(std::string method, std::vector<std::string> arguments) const;

  // The default handler: "open" with one path opens that file in the default application;
  // a refusal of the desktop is a HostChannelError without a message.
  static Handler openerHandler(UrlOpener& opener);

 private:
  Handler handler_;
};

}  // namespace tavirel
