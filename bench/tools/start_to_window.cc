// Starts a program and reports how long it took to map its first top-level window, and its
// resident memory a while later (for the start-up benchmarks; the same yardstick for our
// program and for others). The X server tells us of the map, so no polling skews the time.
// usage: start_to_window SETTLE_SECONDS PROGRAM [ARGS...]
// prints: "<milliseconds to window> <resident KiB after settling>"; exit 1 if no window came.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

long windowPid(Display* display, Window window) {
  static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Errors of windows that went away between the event and our question are of no interest.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SETTLE_SECONDS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const double settle = std::atof(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(&ignoreErrors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto start = SteadyClock::now();
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[2], argv + 2);
    _exit(127);
  }

  double windowMs = -1;
  const auto limit = start + std::chrono::seconds(60);
  while (windowMs < 0 && SteadyClock::now() < limit) {
    if (!XPending(display)) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 100);
      if (waitpid(child, nullptr, WNOHANG) == child) break;
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    if (windowPid(display, event.xmap.window) != child) continue;
    windowMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  }
  long rss = -1;
  if (windowMs >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    rss = residentKiB(child);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  if (windowMs < 0) return 1;
  std::printf("%.1f %ld\n", windowMs, rss);
  return 0;
}
