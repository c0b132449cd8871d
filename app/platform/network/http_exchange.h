// One request and its answer over libsoup: the state behind HttpRequest and HttpResponse.
#pragma once

#include <libsoup/soup.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/network/http_client.h"

namespace tavirel::detail {

// Owns one reference of a GObject.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : ptr_(adopted) {}
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  static GRef share(T* object) { return GRef(static_cast<T*>(g_object_ref(object))); }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) g_object_unref(ptr_);
    ptr_ = nullptr;
  }

 private:
  T* ptr_ = nullptr;
};

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  HttpExchange(SoupSession* session, GRef<SoupMessage> message, Clock& clock,
               std::optional<Duration> connectionTimeout);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  void addHeader(std::string_view name, std::string_view value, bool replace);
  void setBody(const void* data, std::size_t size);
  void setFollowRedirects(bool follow);
  void setOnRequestWritten(std::function<void()> callback) {
    onRequestWritten_ = std::move(callback);
  }

  async::Task<void> send();
  async::Task<std::optional<Bytes>> read();
  void abort(std::exception_ptr error);

  SoupMessage* message() const { return message_.get(); }
  const std::vector<HttpRedirect>& redirects() const { return redirects_; }

 private:
  enum class Phase { kPrepared, kSending, kBody, kEnded };

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer self);
  static void onWroteHeaders(SoupMessage*, gpointer self);
  static void onWroteBody(SoupMessage*, gpointer self);
  static void onGotHeaders(SoupMessage*, gpointer self);
  static void onRestarted(SoupMessage*, gpointer self);

  void requirePrepared() const;
  // Stops the body stream; before its end this also drops the connection.
  void releaseBody();
  // Throws the error an exchange that failed or was aborted must report.
  [[noreturn]] void rethrowEnded(GError* error);

  GRef<SoupSession> session_;
  GRef<SoupMessage> message_;
  GRef<GCancellable> cancellable_;
  GRef<GInputStream> body_;
  Clock& clock_;
  std::optional<Duration> connectionTimeout_;
  Timer connectTimer_;
  std::function<void()> onRequestWritten_;
  std::vector<HttpRedirect> redirects_;
  std::optional<HttpRedirect> pendingRedirect_;
  std::exception_ptr error_;  // the failure every later step reports
  Phase phase_ = Phase::kPrepared;
  bool reading_ = false;
};

// The typed failure for a GLib or libsoup error.
std::exception_ptr httpFailure(const GError* error);

}  // namespace tavirel::detail
