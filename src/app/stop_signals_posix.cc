#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/stop_signals.h"

namespace zelk::app {

namespace {

int wakeFd = -1;  // the writing end of the pipe the handler reports to

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!write(wakeFd, &b, 1);  // all a handler may do: the watcher does the rest
  errno = saved;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "SIGHUP";
  }
}

}  // namespace

void WatchStopSignals(std::function<void(const std::string& signal)> stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // the signals keep their default action: the program ends
  wakeFd = fds[1];
  // The watcher lives as long as the program.
  std::thread([rd = fds[0], stop = std::move(stop)] {
    unsigned char first = 0;
    while (read(rd, &first, 1) != 1) {
      if (errno != EINTR) return;
    }
    EndWithin(kStopAllowance, 128 + first);
    stop(signalName(first));
    unsigned char again = 0;
    while (read(rd, &again, 1) != 1) {
      if (errno != EINTR) return;
    }
    std::_Exit(128 + again);
  }).detach();
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace zelk::app
