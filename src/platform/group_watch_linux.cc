#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/group_watch_linux.h"
#include "platform/spawn_linux.h"

namespace zelk::platform {

namespace {

// Lines "+ PGID" and "- PGID" keep the list; at the end of its input every
// group still listed is killed. Builtins only, so it needs no PATH.
constexpr char kWatchdog[] = R"(# zelk-agent: ends what its commands still run should it die
set -f
g=' '
while read -r op n; do
  case $op in
    +) g="$g$n " ;;
    -) g="${g%% $n *} ${g#* $n }" ;;
  esac
done
for n in $g; do kill -s KILL -- "-$n" 2>/dev/null; done
)";

class GroupWatch {
 public:
  void Watch(pid_t pgid) {
    std::lock_guard lk(mu_);
    groups_.insert(pgid);
    Tell("+ " + std::to_string(pgid) + "\n");
  }

  void Forget(pid_t pgid) {
    std::lock_guard lk(mu_);
    if (groups_.erase(pgid) != 0) Tell("- " + std::to_string(pgid) + "\n");
  }

 private:
  // A watchdog that cannot take a line (it was killed, or stopped with its
  // input full) is replaced by one told the whole list.
  void Tell(const std::string& line) {
    if (sock_ >= 0 && Send(line)) return;
    Stop();
    if (!groups_.empty() && Start() && !Send(List())) Stop();
  }

  bool Send(const std::string& text) {
    return ::send(sock_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  std::string List() const {
    std::string all;
    for (pid_t g : groups_) all += "+ " + std::to_string(g) + "\n";
    return all;
  }

  bool Start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Descriptors above 3, as a child's plan needs (see ChildPlan).
    int input = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
    int output = null < 0 ? -1 : ::fcntl(null, F_DUPFD_CLOEXEC, 4);
    ::close(fds[1]);
    if (null >= 0) ::close(null);
    char sh[] = "/bin/sh", c[] = "-c";
    std::string script = kWatchdog;
    char* argv[] = {sh, c, script.data(), nullptr};
    char* envp[] = {nullptr};
    ChildPlan plan;
    plan.path = sh;
    plan.argv = argv;
    plan.envp = envp;
    plan.stdio[0] = input;
    plan.stdio[1] = plan.stdio[2] = output;
    plan.dir = "/";  // it holds no folder of the agent's busy
    int err = 0;
    pid_t pid = input < 0 || output < 0 ? -1 : SpawnChild(plan, err);
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    if (pid < 0) {
      ::close(fds[0]);
      return false;  // the children still end with the agent, what they started not
    }
    sock_ = fds[0];
    watchdog_ = pid;
    return true;
  }

  // Killed before its socket closes, so that it never takes the close for the agent's end.
  void Stop() {
    if (sock_ < 0) return;
    ::kill(watchdog_, SIGKILL);
    ::close(sock_);
    while (::waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {
    }
    sock_ = -1;
    watchdog_ = -1;
  }

  std::mutex mu_;
  std::set<pid_t> groups_;
  int sock_ = -1;
  pid_t watchdog_ = -1;
};

// Never destroyed: the watchdog's socket must stay open until the process ends.
GroupWatch& Watch() {
  static GroupWatch* watch = new GroupWatch;
  return *watch;
}

}  // namespace

void WatchGroup(pid_t pgid) { Watch().Watch(pgid); }

void ForgetGroup(pid_t pgid) { Watch().Forget(pgid); }

}  // namespace zelk::platform
