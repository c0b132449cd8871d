/*
 * Reads proxy addresses and turns them into GIO resolvers, supplying the CONNECT hand-shake that
 * HTTP proxies need. HttpProxy::parse checks the text, and newHttpProxyResolver registers the
 * GProxy type if needed and passes resolverUri to GIO. GIO then picks a GProxy by the scheme of
 * that URI, so the type must be registered before a connection uses the resolver. An asynchronous
 * connect goes from tunnelAsync through runTunnelJob on a worker thread to tunnel, and
 * tunnelFinish hands over the stream or the error.
 */
#include "app/platform/network/http_proxy.h"

#include <libsoup/soup.h>

#include <memory>

#include "app/platform/base/errors.h"

namespace tavirel {

namespace {

// libsoup keeps the "http" proxy scheme for itself and then sends plain-http requests to the
// proxy with an absolute URI instead of tunnelling them. Listeners' proxies may only allow
// CONNECT, so HTTP proxies are handed to GIO under a scheme of our own, served by the GProxy
// below, which tunnels every connection; libsoup then sees a direct connection.
constexpr char kConnectScheme[] = "tavirel-connect";
// Checked before each read, so a proxy that never sends the blank line cannot make the head grow
// past this size.
constexpr std::size_t kMaxReplyHead = 16 * 1024;

// Host names and IPv4 addresses contain no colon, so a colon marks an IPv6 literal: "::1" with
// port 1080 gives "[::1]:1080".
std::string authority(const std::string& host, unsigned port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The size test comes first because size() - 4 would wrap around on a shorter text.
bool endsHead(const std::string& text) {
  return text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
}

// Only the status line decides; the parsed headers are thrown away. Returns false with `error`
// set, both for a malformed head and for a status outside 200 to 299.
bool checkReply(const std::string& head, GError** error) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  guint status = 0;
  char* reason = nullptr;
  const bool parsed = soup_headers_parse_response(head.data(), static_cast<int>(head.size()),
                                                  headers, nullptr, &status, &reason);
  soup_message_headers_unref(headers);
  std::unique_ptr<char, decltype(&g_free)> reasonText(reason, g_free);
  if (!parsed) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PROXY_FAILED,
                        "Malformed reply from the HTTP proxy");
    return false;
  }
  if (status >= 200 && status < 300) return true;
  // 407 gets its own code so callers can tell a demand for credentials from a plain refusal such
  // as 403.
  g_set_error(error, G_IO_ERROR,
              status == 407 ? G_IO_ERROR_PROXY_NEED_AUTH : G_IO_ERROR_PROXY_NOT_ALLOWED,
              "HTTP proxy refused the tunnel: %u %s", status, reason ? reason : "");
  return false;
}

// Blocking hand-shake; the asynchronous variant runs it on a worker thread, where the
// cancellable still interrupts every read and write.
GIOStream* tunnel(GProxy*, GIOStream* io, GProxyAddress* address, GCancellable* cancellable,
                  GError** error) {
  // The address object also describes the proxy itself; the destination getters give the target
  // the tunnel has to reach.
  const std::string target = authority(g_proxy_address_get_destination_hostname(address),
                                       g_proxy_address_get_destination_port(address));
  const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  if (!g_output_stream_write_all(g_io_stream_get_output_stream(io), request.data(), request.size(),
                                 nullptr, cancellable, error)) {
    return nullptr;
  }
  // One byte at a time, so nothing the target sends after the proxy's head is swallowed.
  GInputStream* in = g_io_stream_get_input_stream(io);
  std::string head;
  while (!endsHead(head)) {
    if (head.size() >= kMaxReplyHead) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PROXY_FAILED,
                          "Reply head of the HTTP proxy is too long");
      return nullptr;
    }
    char byte = 0;
    // A negative count comes with `error` already set by GIO. Zero is the end of the stream and
    // sets nothing, so that case makes its own error.
    const gssize n = g_input_stream_read(in, &byte, 1, cancellable, error);
    if (n < 0) return nullptr;
    if (n == 0) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PROXY_FAILED,
                          "HTTP proxy closed the connection during the hand-shake");
      return nullptr;
    }
    head.push_back(byte);
  }
  if (!checkReply(head, error)) return nullptr;
  // The caller receives a reference of its own, on top of the one it holds on `io`. It is the same
  // stream: after the head, its bytes are those of the target.
  return G_IO_STREAM(g_object_ref(io));
}

// Holds a reference to each object, because the worker thread may still need them after the caller
// of tunnelAsync has let go of its own.
struct TunnelJob {
  GIOStream* io;
  GProxyAddress* address;
};

void freeTunnelJob(gpointer data) {
  auto* job = static_cast<TunnelJob*>(data);
  g_object_unref(job->io);
  g_object_unref(job->address);
  delete job;
}

// Runs on the worker thread and returns exactly one result to the task, which takes over the
// stream or the error. The destroy function releases a stream nobody collects, for instance after
// a cancellation.
void runTunnelJob(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  auto* job = static_cast<TunnelJob*>(data);
  GError* error = nullptr;
  GIOStream* stream = tunnel(G_PROXY(source), job->io, job->address, cancellable, &error);
  if (stream) {
    g_task_return_pointer(task, stream, g_object_unref);
  } else {
    g_task_return_error(task, error);
  }
}

void tunnelAsync(GProxy* proxy, GIOStream* io, GProxyAddress* address, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
  GTask* task = g_task_new(proxy, cancellable, callback, userData);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(&tunnelAsync));
  auto* job = new TunnelJob{G_IO_STREAM(g_object_ref(io)), G_PROXY_ADDRESS(g_object_ref(address))};
  g_task_set_task_data(task, job, freeTunnelJob);
  g_task_run_in_thread(task, runTunnelJob);
  // The running thread keeps its own reference to the task, so this one can go at once.
  g_object_unref(task);
}

// Moves the result out of the task: the caller then owns the stream, or gets null and the error.
GIOStream* tunnelFinish(GProxy*, GAsyncResult* result, GError** error) {
  return static_cast<GIOStream*>(g_task_propagate_pointer(G_TASK(result), error));
}

// TRUE makes GIO pass the host name on unresolved, so the proxy looks it up and not this machine.
gboolean supportsHostname(GProxy*) {
  return TRUE;
}

void initProxyInterface(gpointer iface, gpointer) {
  auto* proxy = static_cast<GProxyInterface*>(iface);
  proxy->connect = tunnel;
  proxy->connect_async = tunnelAsync;
  proxy->connect_finish = tunnelFinish;
  proxy->supports_hostname = supportsHostname;
}

// The initializer of a local static runs once, even with several threads calling, which matters
// because GObject refuses a second type of the same name.
void registerConnectProxy() {
  static const bool registered = [] {
    // Loads GIO's modules, which registers the proxy extension point we add to.
    if (GProxy* any = g_proxy_get_default_for_protocol("socks5")) g_object_unref(any);
    // The sizes are those of a plain GObject: the type adds no state, and each hand-shake keeps
    // its own in tunnel.
    const GType type =
        g_type_register_static_simple(G_TYPE_OBJECT, "TavirelConnectProxy", sizeof(GObjectClass),
                                      nullptr, sizeof(GObject), nullptr, GTypeFlags(0));
    const GInterfaceInfo proxyInfo{initProxyInterface, nullptr, nullptr};
    g_type_add_interface_static(type, G_TYPE_PROXY, &proxyInfo);
    g_io_extension_point_implement(G_PROXY_EXTENSION_POINT_NAME, type, kConnectScheme, 0);
    return true;
  }();
  (void)registered;
}

}  // namespace

HttpProxy HttpProxy::parse(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) throw ArgumentError("Invalid proxy URL: " + text);
  // Frees the URI on each throw below; `host` and `scheme` point into it, so it has to live until
  // they have been used.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(uri, g_uri_unref);
  const char* host = g_uri_get_host(uri);
  if (!host || !*host) throw ArgumentError("Proxy URL without host: " + text);
  if (g_uri_get_userinfo(uri)) throw ArgumentError("Proxy credentials are not supported");
  if (g_uri_get_query(uri) || g_uri_get_fragment(uri)) {
    throw ArgumentError("Proxy URL with a query or fragment: " + text);
  }

  HttpProxy proxy;
  // "http" needs no branch that sets the kind, since kHttpConnect is the default of the struct.
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "socks4") == 0) {
    proxy.kind = Kind::kSocks4;
  } else if (g_ascii_strcasecmp(scheme, "socks5") == 0) {
    proxy.kind = Kind::kSocks5;
  } else if (g_ascii_strcasecmp(scheme, "http") != 0) {
    throw ArgumentError("Unsupported proxy scheme: " + text);
  }
  proxy.host = host;
  // GUri reports a missing port as -1, which passes the check and becomes 80, for SOCKS addresses
  // too. An explicit 0 is rejected.
  const int port = g_uri_get_port(uri);
  if (port == 0 || port > 65535) throw ArgumentError("Invalid proxy port: " + text);
  proxy.port = port > 0 ? static_cast<std::uint16_t>(port) : 80;
  return proxy;
}

std::string HttpProxy::url() const {
  const char* scheme = kind == Kind::kSocks4 ? "socks4" : kind == Kind::kSocks5 ? "socks5" : "http";
  return std::string(scheme) + "://" + authority(host, port);
}

// Differs from url() only for HTTP proxies, where the private scheme leads GIO to the registered
// type. parse does not accept that scheme, so this form is not one to store as a setting.
std::string HttpProxy::resolverUri() const {
  const char* scheme = kind == Kind::kSocks4   ? "socks4"
                       : kind == Kind::kSocks5 ? "socks5"
                                               : kConnectScheme;
  return std::string(scheme) + "://" + authority(host, port);
}

GProxyResolver* newHttpProxyResolver(const HttpProxy& proxy) {
  if (proxy.kind == HttpProxy::Kind::kHttpConnect) registerConnectProxy();
  // No ignore list: loopback and local names go through the proxy as well.
  return g_simple_proxy_resolver_new(proxy.resolverUri().c_str(), nullptr);
}

}  // namespace tavirel
