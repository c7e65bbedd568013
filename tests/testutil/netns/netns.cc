#include "testutil/netns/netns.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace zelk::testutil {
namespace {

std::string enter() {
  const char* inside = std::getenv("ZELK_NETNS");
  if (inside && std::string(inside) == "1" && if_nametoindex("zk0") != 0) return "";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + strerror(errno) + " (run as root)";

  const char* script = ZELK_NETNS_SETUP_LINKS;
  char* argv[] = {const_cast<char*>(script), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, script, nullptr, nullptr, argv, environ); rc != 0)
    return std::string("setup-links: ") + strerror(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "setup-links failed (is iproute2 installed?)";
  ::setenv("ZELK_NETNS", "1", 1);
  ::setenv("ZELK_NETNS_ADDR_A", kNetnsAddrA, 1);
  ::setenv("ZELK_NETNS_ADDR_B", kNetnsAddrB, 1);
  return "";
}

}  // namespace

std::string EnterTestNetns() {
  static std::once_flag once;
  static std::string why;
  std::call_once(once, [] { why = enter(); });
  return why;
}

}  // namespace zelk::testutil

// LeakSanitizer, for the WebRTC tests that link this: GLib allocates once in its library
// constructor when the WebRTC module brings it in and keeps that for the life of the process
// (GLib has no frame pointers, so the report's stack ends inside it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
