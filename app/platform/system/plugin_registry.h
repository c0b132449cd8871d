// The native components that the launcher hands to the application logic: the secure
// credential store, the media libraries behind the audio engine and the URL opener.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavirel {

class SecureStore;
class UrlOpener;

class PluginRegistry {
 public:
  using SecureStoreFactory = std::function<std::unique_ptr<SecureStore>()>;
  using MediaInitializer = std::function<void()>;
  using UrlOpenerFactory = std::function<std::unique_ptr<UrlOpener>()>;

  void registerSecureStore(SecureStoreFactory factory) {
    secureStore_ = std::move(factory);
    order_.push_back("secure_store");
  }
  void registerMedia(MediaInitializer initialize) {
    media_ = std::move(initialize);
    order_.push_back("media");
  }
  void registerUrlOpener(UrlOpenerFactory factory) {
    urlOpener_ = std::move(factory);
    order_.push_back("url_opener");
  }

  // Empty when the launcher registered no such component.
  const SecureStoreFactory& secureStore() const { return secureStore_; }
  const MediaInitializer& media() const { return media_; }
  const UrlOpenerFactory& urlOpener() const { return urlOpener_; }
  // Kinds in the order they were registered.
  const std::vector<std::string>& order() const { return order_; }

 private:
  SecureStoreFactory secureStore_;
  MediaInitializer media_;
  UrlOpenerFactory urlOpener_;
  std::vector<std::string> order_;
};

}  // namespace tavirel
