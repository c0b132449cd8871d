/*
 * Runs a real proxy program as a child process and reads its log to tell what it relayed. The
 * constructor makes a temporary directory, writes a configuration for the programs that take one,
 * launches the child and polls its port until a connection is accepted; an attempt that does not
 * come up is stopped and repeated on a newly chosen port. From then on the child writes to files
 * in that directory, and carried and log read them afresh on each call. The destructor ends the
 * child first and then deletes the directory.
 */
#include "tests/support/proxy_servers.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavirel::testing {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A port nobody listens on right now; the proxy binds it a moment later.
std::uint16_t freeLoopbackPort() {
  // Binding to port 0 makes the kernel pick an unused port, and getsockname reads the choice back
  // into the same address.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  // The order matters: bind runs only with a valid descriptor, and getsockname only once bind has
  // given the socket a port.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("No free loopback port");
  }
  // The port has to be released here, or the proxy could not bind it.
  close(fd);
  return ntohs(address.sin_port);
}

// Tests the port with a full TCP connection that is closed at once, so the proxy sees a client
// that leaves without sending a request.
bool accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A file that cannot be opened gives an empty string, so a log can be polled before the proxy has
// created it.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The fallback path helps where PATH lacks the program's folder, as when an ordinary user's PATH
// has no /usr/sbin for danted.
std::string program(const char* name, const char* fallback) {
  gchar* found = g_find_program_in_path(name);
  std::string path = found ? found : fallback;
  g_free(found);
  return path;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only SOCKS4 clients pass, so a carried request proves the client spoke SOCKS4.
std::string danteConfig(const std::string& port, const std::filesystem::path& log) {
  std::ostringstream config;
  config << "logoutput: " << log.string() << "\n"
         << "internal: 127.0.0.1 port = " << port << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\n"
         << "socksmethod: none\n";
  // As root danted insists on users to switch to; otherwise it runs as whoever started it.
  if (geteuid() == 0) config << "user.privileged: root\nuser.unprivileged: nobody\n";
  // The client block decides who may connect, the socks block which requests are served. Logging
  // connects in the latter yields the "tcp/connect" lines that carried looks for.
  config << "client pass {\n"
         << "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
         << "  log: connect error\n"
         << "}\n"
         << "socks pass {\n"
         << "  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
         << "  protocol: tcp\n"
         << "  proxyprotocol: socks_v4\n"
         << "  log: connect error\n"
         << "}\n";
  return config.str();
}

std::string tinyproxyConfig(const std::string& port, const std::filesystem::path& log,
                            const std::vector<std::uint16_t>& tunnelPorts) {
  // The Connect log level matters to carried, which finds the client's CONNECT request line in
  // this log.
  std::ostringstream config;
  config << "Port " << port << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "LogFile \"" << log.string() << "\"\n"
         << "LogLevel Connect\n"
         << "MaxClients 50\n"
         << "Allow 127.0.0.1\n"
         << "DisableViaHeader Yes\n";
  for (const auto tunnelPort : tunnelPorts) config << "ConnectPort " << tunnelPort << "\n";
  return config.str();
}

}  // namespace

ProxyServer::ProxyServer(Kind kind, std::vector<std::uint16_t> tunnelPorts) : kind_(kind) {
  gchar* dir = g_dir_make_tmp("tavirel-proxy-XXXXXX", nullptr);
  if (!dir) throw std::runtime_error("No temporary directory for the proxy");
  dir_ = dir;
  g_free(dir);
  outputFile_ = dir_ / "output.log";
  // microsocks is given no log file. Its messages land in the captured output, so both paths name
  // the same file, and log() compares them to avoid reading it twice.
  logFile_ = kind == Kind::kSocks5 ? outputFile_ : dir_ / "proxy.log";

  // The free port may be taken by someone else before the proxy binds it: try again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freeLoopbackPort();
    const std::string port = std::to_string(port_);
    const std::string config = (dir_ / "proxy.conf").string();
    switch (kind) {
      case Kind::kSocks5:
        launch({program("microsocks", "/usr/bin/microsocks"), "-i", "127.0.0.1", "-p", port});
        break;
      case Kind::kSocks4:
        writeText(config, danteConfig(port, logFile_));
        // The pid file goes into the proxy's own directory, so several instances do not share one.
        launch({program("danted", "/usr/sbin/danted"), "-f", config, "-p",
                (dir_ / "danted.pid").string()});
        break;
      case Kind::kHttpConnect:
        writeText(config, tinyproxyConfig(port, logFile_, tunnelPorts));
        // With -d tinyproxy stays in the foreground, so the process that GLib watches and stop()
        // signals is the proxy itself.
        launch({program("tinyproxy", "/usr/bin/tinyproxy"), "-d", "-c", config});
        break;
    }
    if (waitUntilListening(std::chrono::seconds(10))) return;
    // Ends the child and clears process_ before the next launch overwrites the pointer.
    stop();
  }
  // The output is read before its directory goes. The directory is removed here because a
  // destructor does not run for an object whose constructor throws.
  const std::string output = log();
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("Proxy did not start: " + output);
}

ProxyServer::~ProxyServer() {
  stop();
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ProxyServer::url() const {
  const char* scheme = kind_ == Kind::kSocks5   ? "socks5"
                       : kind_ == Kind::kSocks4 ? "socks4"
                                                : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

void ProxyServer::launch(const std::vector<std::string>& argv) {
  // The array only borrows the strings in argv, which outlive the call, and needs the closing null
  // to mark its end.
  std::vector<const gchar*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  // Standard error joins standard output in one file. GLib truncates that file at each spawn, so
  // after a retry it holds the last attempt only.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
  g_subprocess_launcher_set_stdout_file_path(launcher, outputFile_.c_str());
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process_) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("Cannot start " + argv.front() + ": " + message);
  }
}

// False means that the child exited early or that the limit passed; an early exit ends the wait
// without using up the limit.
bool ProxyServer::waitUntilListening(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The identifier goes away once the process has exited (reaped by GLib's worker).
    if (!g_subprocess_get_identifier(process_)) return false;
    if (accepts(port_)) return true;
    g_usleep(20 * 1000);
  }
  return false;
}

void ProxyServer::stop() {
  if (!process_) return;
  // SIGTERM gives the child up to five seconds to end by itself. After that it is killed, and the
  // wait returns once it is gone.
  g_subprocess_send_signal(process_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_subprocess_get_identifier(process_) && std::chrono::steady_clock::now() < deadline) {
    g_usleep(10 * 1000);
  }
  if (g_subprocess_get_identifier(process_)) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  g_object_unref(process_);
  process_ = nullptr;
}

std::string ProxyServer::log() const {
  std::string text = readText(logFile_);
  if (logFile_ != outputFile_) text += readText(outputFile_);
  return text;
}

// Reads the whole log again on each pass, since the proxy may write its line after the client has
// its answer. The check comes before the clock, so a limit of zero still looks once.
bool ProxyServer::carried(std::uint16_t targetPort, std::chrono::milliseconds limit) const {
  const std::string port = std::to_string(targetPort);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::istringstream lines(readText(logFile_));
    for (std::string line; std::getline(lines, line);) {
      switch (kind_) {
        case Kind::kSocks5:
          // Matching at the end of the line keeps port 80 from being found in a line for port
          // 8080.
          if (endsWith(line, "connected to 127.0.0.1:" + port)) return true;
          break;
        case Kind::kSocks4:
          // danted writes the port after a dot, so port 8080 is looked for as " 127.0.0.1.8080".
          if (line.find("tcp/connect [") != std::string::npos &&
              endsWith(line, " 127.0.0.1." + port)) {
            return true;
          }
          break;
        case Kind::kHttpConnect:
          // The " HTTP/" after the port bounds it, as the line's end does for the other two kinds.
          if (line.find("CONNECT 127.0.0.1:" + port + " HTTP/") != std::string::npos) return true;
          break;
      }
    }
    g_usleep(20 * 1000);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace tavirel::testing
