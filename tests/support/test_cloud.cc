/*
 * Serves scripted answers over HTTP on a loopback port and records the requests it gets. The
 * libsoup server works from the GLib main loop, so nothing is answered while that loop is not
 * running. onRequest records a request, lets dispatch choose the answer, and either sends it at
 * once or passes it to hold, which pauses the message. Held answers stay in held_ until a timer,
 * releaseStalled or stop hands them to drop, the one place that undoes what hold set up.
 */
#include "tests/support/test_cloud.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>

#include "app/platform/base/errors.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel::testing {

using nlohmann::ordered_json;

namespace {

// Compares header names without regard to case. The lengths must agree first, because the views
// need not end in a null and strncasecmp is given a single length.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Decodes percent sequences only; a "+" stays a "+".
std::string unescaped(const std::string& text) {
  char* plain = g_uri_unescape_string(text.c_str(), nullptr);
  if (!plain) return text;  // not decodable: kept as sent
  std::string out(plain);
  g_free(plain);
  return out;
}

// Splits before unescaping, so an encoded "&" or "=" inside a value does not split it. For example
// "a=1&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y). Order and repeated names are kept.
TextPairs decodeQuery(const std::string& raw) {
  TextPairs out;
  if (raw.empty()) return out;
  for (std::size_t start = 0; start <= raw.size();) {
    std::size_t end = raw.find('&', start);
    if (end == std::string::npos) end = raw.size();
    const std::string field = raw.substr(start, end - start);
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) {
      out.emplace_back(unescaped(field), "");
    } else {
      out.emplace_back(unescaped(field.substr(0, eq)), unescaped(field.substr(eq + 1)));
    }
    // After the last field this steps past the size and ends the loop. A trailing "&" leaves start
    // equal to the size, which yields one more, empty pair.
    start = end + 1;
  }
  return out;
}

CloudRequest recordOf(SoupServerMessage* message) {
  CloudRequest request;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.path = g_uri_get_path(uri);
  // The query is null when the address has no "?", and rawQuery then stays empty.
  if (const char* query = g_uri_get_query(uri)) request.rawQuery = query;
  request.query = decodeQuery(request.rawQuery);
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(message),
      [](const char* name, const char* value, gpointer out) {
        static_cast<TextPairs*>(out)->emplace_back(name, value);
      },
      &request.headers);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  // The bytes are copied because the flattened body is released just below.
  if (size > 0) request.body.assign(data, size);
  g_bytes_unref(body);
  return request;
}

void setHead(SoupServerMessage* message, const CloudAnswer& answer) {
  soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Appending allows the same header name more than once. The content type below replaces instead,
  // so it wins over one given in this list.
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!answer.contentType.empty()) {
    soup_message_headers_replace(headers, "Content-Type", answer.contentType.c_str());
  }
}

// The whole answer in one go, with its Content-Length.
void respond(SoupServerMessage* message, const CloudAnswer& answer) {
  setHead(message, answer);
  // libsoup writes the body after this function has returned, so it needs its own copy of the
  // bytes.
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                           answer.body.data(), answer.body.size());
}

}  // namespace

// With a repeated header the first value is returned; the others can be read from headers.
std::optional<std::string> CloudRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> CloudRequest::queryValue(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

ordered_json CloudRequest::json() const {
  // The last argument turns off the parser's exceptions. A bad or empty body comes back as
  // discarded and is reported together with its text.
  ordered_json parsed = ordered_json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw FormatError("Request body is not JSON: " + body);
  return parsed;
}

CloudAnswer CloudAnswer::json(int status, const ordered_json& body) {
  CloudAnswer answer;
  answer.status = status;
  answer.body = body.dump();
  return answer;
}

// Builds {"error": {"message": ..., "code": ...}}.
CloudAnswer CloudAnswer::error(int status, std::string message, std::string code) {
  return json(status, {{"error", {{"message", std::move(message)}, {"code", std::move(code)}}}});
}

CloudAnswer CloudAnswer::raw(int status, std::string body, std::string contentType) {
  CloudAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}

// Returns the answer itself so that calls can be chained, as the other modifiers below do.
CloudAnswer& CloudAnswer::withHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

CloudAnswer& CloudAnswer::delayedBy(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

CloudAnswer& CloudAnswer::stalledHead() {
  stall = Stall::kHead;
  return *this;
}

CloudAnswer& CloudAnswer::stalledBodyAfter(std::size_t bytes) {
  stall = Stall::kBody;
  stallAfterBytes = bytes;
  return *this;
}

// An answer that is not sent in one go: waiting for its delay, or stalled.
struct TestCloud::Held {
  TestCloud* cloud = nullptr;
  SoupServerMessage* message = nullptr;  // owned reference
  CloudAnswer answer;
  // Nonzero while the delay is still running. Zero on a held answer means it is stalled, which is
  // how stalledCount and releaseStalled tell the two apart.
  guint delaySource = 0;
  // Both handlers carry a pointer to this object, so drop needs their ids to disconnect them
  // before it is freed.
  gulong finishedHandler = 0;
  gulong disconnectedHandler = 0;
  bool gone = false;  // finished or its client disconnected
};

TestCloud::TestCloud() {
  server_ = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose; the chosen port is read back from the server's address below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = error->message;
    g_error_free(error);
    // The destructor does not run when the constructor throws, so the server is released here.
    g_object_unref(server_);
    throw SocketError("Test cloud cannot listen: " + text);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The null path makes this the handler for every path; routing is left to dispatch.
  soup_server_add_handler(server_, nullptr, &TestCloud::onRequest, this, nullptr);
}

TestCloud::~TestCloud() {
  stop();
}

std::string TestCloud::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TestCloud::url(std::string_view path) const {
  return origin() + std::string(path);
}

void TestCloud::route(std::string method, std::string path, CloudHandler handler) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

// The API path comes without a leading slash: "stations" becomes "/api/v1/stations".
void TestCloud::routeApi(std::string method, std::string apiPath, CloudHandler handler) {
  route(std::move(method), "/api/v1/" + apiPath, std::move(handler));
}

void TestCloud::answer(std::string method, std::string path, CloudAnswer answer) {
  // The handler keeps the answer and returns a copy each time, so one route can serve repeated
  // requests.
  route(std::move(method), std::move(path),
        [answer = std::move(answer)](const CloudRequest&) { return answer; });
}

void TestCloud::answerApi(std::string method, std::string apiPath, CloudAnswer answer) {
  this->answer(std::move(method), "/api/v1/" + apiPath, std::move(answer));
}

std::vector<CloudRequest> TestCloud::requestsTo(std::string_view method,
                                                std::string_view path) const {
  std::vector<CloudRequest> out;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) out.push_back(request);
  }
  return out;
}

const CloudRequest& TestCloud::lastRequest() const {
  if (requests_.empty()) {
    // Marks the test as failed even if the exception below is caught on its way up.
    ADD_FAILURE() << "The test cloud received no request";
    throw StateError("The test cloud received no request");
  }
  return requests_.back();
}

// Runs the main loop while it waits, which is what lets the server take requests in. The count is
// compared with all requests on record, not just those that arrive during the wait.
bool TestCloud::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  return runMainLoopUntil([&] { return requests_.size() >= count; }, limit);
}

std::size_t TestCloud::stalledCount() const {
  return static_cast<std::size_t>(std::count_if(
      held_.begin(), held_.end(), [](const auto& h) { return h->delaySource == 0 && !h->gone; }));
}

CloudAnswer TestCloud::dispatch(const CloudRequest& request) {
  // Goes from the newest route to the oldest, so a test can override an earlier route by adding
  // another.
  for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
    if (route->method != "*" && route->method != request.method) continue;
    const bool prefix = route->path.ends_with('*');
    const bool matches = prefix
                             ? request.path.starts_with(
                                   std::string_view(route->path).substr(0, route->path.size() - 1))
                             : request.path == route->path;
    // A copy: the handler may add routes while it runs.
    if (matches) return CloudHandler(route->handler)(request);
  }
  return CloudAnswer::error(404, "Not found", "not_found");
}

void TestCloud::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                          gpointer self) {
  auto* cloud = static_cast<TestCloud*>(self);
  cloud->requests_.push_back(recordOf(message));
  CloudAnswer answer = cloud->dispatch(cloud->requests_.back());
  if (answer.delay.count() <= 0 && answer.stall == CloudAnswer::Stall::kNone) {
    respond(message, answer);
    return;
  }
  cloud->hold(message, std::move(answer));
}

// Puts into the message what may be sent now and returns whether the answer remains stalled.
// Pausing and unpausing are left to the caller.
bool TestCloud::start(SoupServerMessage* message, const CloudAnswer& answer) {
  switch (answer.stall) {
    case CloudAnswer::Stall::kNone:
      respond(message, answer);
      return false;
    case CloudAnswer::Stall::kHead:
      return true;
    case CloudAnswer::Stall::kBody: {
      setHead(message, answer);
      // Chunked encoding lets the head and the first bytes go out without a stated length for the
      // body.
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                        SOUP_ENCODING_CHUNKED);
      // With a body of 10 bytes, a stall after 4 sends 4. A stall after 20 sends all 10 and still
      // stalls, because the body is not marked complete.
      const std::size_t first = std::min(answer.stallAfterBytes, answer.body.size());
      // The server writes what the body holds, then waits for more: the stall.
      if (first > 0) {
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                 answer.body.data(), first);
      }
      return true;
    }
  }
  return false;
}

void TestCloud::hold(SoupServerMessage* message, CloudAnswer answer) {
  auto held = std::make_unique<Held>();
  held->cloud = this;
  // The reference keeps the message valid until drop, even if the client leaves before that.
  held->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  held->answer = std::move(answer);
  // Only sets a mark; the object stays in held_, so a running timer or a later release can still
  // use its pointer.
  auto markGone = +[](SoupServerMessage*, gpointer data) { static_cast<Held*>(data)->gone = true; };
  held->finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(markGone), held.get());
  held->disconnectedHandler =
      g_signal_connect(message, "disconnected", G_CALLBACK(markGone), held.get());
  // Without the pause libsoup would send the response as soon as the request handler returns.
  soup_server_message_pause(message);

  if (held->answer.delay.count() > 0) {
    held->delaySource = g_timeout_add(
        static_cast<guint>(held->answer.delay.count()),
        [](gpointer data) -> gboolean {
          auto* held = static_cast<Held*>(data);
          // Returning G_SOURCE_REMOVE already removes this timer, so the id is cleared to keep
          // drop from removing it a second time.
          held->delaySource = 0;
          if (held->gone) {
            held->cloud->drop(held);
            return G_SOURCE_REMOVE;
          }
          const bool stalled = start(held->message, held->answer);
          // A stalled head stays paused, so not even the status line is sent. Other answers may
          // now be written as far as start has filled them.
          if (held->answer.stall != CloudAnswer::Stall::kHead) {
            soup_server_message_unpause(held->message);
          }
          if (!stalled) held->cloud->drop(held);
          return G_SOURCE_REMOVE;
        },
        held.get());
  } else if (start(message, held->answer) && held->answer.stall == CloudAnswer::Stall::kBody) {
    soup_server_message_unpause(message);
  }
  // Moving the unique_ptr leaves the object where it is, so the pointers held by the signal
  // handlers and the timer stay valid.
  held_.push_back(std::move(held));
}

void TestCloud::drop(Held* held) {
  auto it =
      std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.get() == held; });
  if (it == held_.end()) return;
  // Ownership is taken before the entry is erased, so the object lives until the timer, the
  // handlers and the message reference have been dealt with.
  std::unique_ptr<Held> owned = std::move(*it);
  held_.erase(it);
  if (owned->delaySource) g_source_remove(owned->delaySource);
  g_signal_handler_disconnect(owned->message, owned->finishedHandler);
  g_signal_handler_disconnect(owned->message, owned->disconnectedHandler);
  g_object_unref(owned->message);
}

void TestCloud::releaseStalled() {
  // The pointers are collected first because drop erases from held_, which would upset a loop over
  // it. Answers still waiting for their delay are left alone.
  std::vector<Held*> stalled;
  for (const auto& held : held_) {
    if (held->delaySource == 0) stalled.push_back(held.get());
  }
  for (Held* held : stalled) {
    if (!held->gone) {
      if (held->answer.stall == CloudAnswer::Stall::kHead) {
        respond(held->message, held->answer);
      } else {
        const CloudAnswer& answer = held->answer;
        // The same limit as in start, so the rest begins where the first part ended: of 10 bytes
        // with a stall after 4, the last 6 follow.
        const std::size_t sent = std::min(answer.stallAfterBytes, answer.body.size());
        SoupMessageBody* body = soup_server_message_get_response_body(held->message);
        if (sent < answer.body.size()) {
          soup_message_body_append(body, SOUP_MEMORY_COPY, answer.body.data() + sent,
                                   answer.body.size() - sent);
        }
        // Marks the end of the chunked body; without it the client would go on waiting for more.
        soup_message_body_complete(body);
      }
      soup_server_message_unpause(held->message);
    }
    drop(held);
  }
}

void TestCloud::stop() {
  // Makes a second call harmless, such as the destructor's after a test has stopped the server
  // itself.
  if (!server_) return;
  // Connections are closed first. The loop then drops the held answers, whose timers would
  // otherwise fire with pointers to freed objects.
  soup_server_disconnect(server_);
  while (!held_.empty()) drop(held_.front().get());
  g_object_unref(server_);
  server_ = nullptr;
}

std::unique_ptr<RadioApi> TestCloud::makeApi(Clock& clock) const {
  return std::make_unique<RadioApi>(clock, origin());
}

}  // namespace tavirel::testing
