#include "app/recording/recordings_channel.h"

#include <exception>

namespace tavirel {

namespace {

async::Task<void> openThroughOpener(UrlOpener& opener, std::string method,
                                    std::vector<std::string> arguments) {
  if (method != RecordingsChannel::kOpenMethod) {
    throw MissingChannelHandler(RecordingsChannel::kName, method);
  }
  if (arguments.size() != 1 || arguments.front().empty()) {
    throw HostChannelError("bad_arguments", "open expects one file path");
  }
  // Kept in a variable: GCC 12 miscompiles a co_await inside an if condition.
  const bool opened = co_await opener.openFile(arguments.front());
  // The opener has already said why on the debug console; the caller picks the listener's text.
  if (!opened) throw HostChannelError("open_failed", std::nullopt);
}

}  // namespace

RecordingsChannel::RecordingsChannel(UrlOpener& opener) : handler_(openerHandler(opener)) {}

RecordingsChannel::Handler RecordingsChannel::openerHandler(UrlOpener& opener) {
  // Not a coroutine itself: the frame must not refer to this lambda, which a later
  // setHandler may destroy while the call is pending.
  return [&opener](std::string method, std::vector<std::string> arguments) {
    return openThroughOpener(opener, std::move(method), std::move(arguments));
  };
}

async::Task<void> RecordingsChannel::invoke(std::string method,
                                            std::vector<std::string> arguments) const {
  if (!handler_) throw MissingChannelHandler(kName, method);
  const Handler handler = handler_;
  try {
    co_await handler(std::move(method), std::move(arguments));
  } catch (const MissingChannelHandler&) {
    throw;
  } catch (const HostChannelError&) {
    throw;
  } catch (const std::exception& error) {
    throw HostChannelError("error", std::string(error.what()));
  }
}

}  // namespace tavirel
