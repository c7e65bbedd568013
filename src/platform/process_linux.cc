#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/group_watch_linux.h"
#include "platform/process.h"
#include "platform/process_env.h"
#include "platform/spawn_linux.h"

extern char** environ;

namespace zelk::platform {

namespace {

std::string ErrnoText(int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return msg;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// An eventfd that wakes a poll from another thread.
class Waker {
 public:
  Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Waker() { CloseFd(fd_); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  void Wake() const {
    uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

class FdReader : public PipeReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { CloseFd(fd_); }

  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (interrupted_.load()) return size_t{0};
      pollfd fds[2] = {{fd_, POLLIN, 0}, {waker_.fd(), POLLIN, 0}};
      int r = ::poll(fds, waker_.fd() >= 0 ? 2 : 1, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return base::NewError("read pipe: " + ErrnoText(errno));
      }
      if (interrupted_.load()) return size_t{0};
      if (fds[0].revents == 0) continue;
      ssize_t got = ::read(fd_, buf, n);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::NewError("read pipe: " + ErrnoText(errno));
      }
      return static_cast<size_t>(got);
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    waker_.Wake();
  }

 private:
  int fd_;
  Waker waker_;
  std::atomic<bool> interrupted_{false};
};

class FdWriter : public PipeWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override { CloseFd(fd_); }

  base::Error Write(std::string_view data) override {
    std::lock_guard lk(mu_);
    // A child that closed its input must not end the agent with SIGPIPE:
    // block it on this thread, and swallow one raised by this write.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    base::Error err;
    while (!data.empty() && !err) {
      if (fd_ < 0) {
        err = base::NewError("write pipe: pipe closed");
        break;
      }
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        if (e == EPIPE && !sigismember(&old, SIGPIPE)) {
          timespec zero{};
          while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
          }
        }
        err = base::NewError("write pipe: " + ErrnoText(e));
        break;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  }

  void Close() override {
    std::lock_guard lk(mu_);
    CloseFd(fd_);
  }

 private:
  std::mutex mu_;
  int fd_;
};

bool HasSlash(std::string_view s) { return s.find('/') != std::string_view::npos; }

// The inherited environment with launch.env laid over it.
std::vector<std::string> BuildEnv(const ProcessSpec& launch) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [k, v] : launch.env) replaced = replaced || k == name;
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : launch.env) out.push_back(k + "=" + v);
  return out;
}

class LinuxProcess : public Process {
 public:
  // watched: its group is on the watchdog's list (see group_watch_linux.h).
  LinuxProcess(pid_t pid, bool watched, int in, int out, int err) : pid_(pid), watched_(watched) {
    if (in >= 0) stdin_ = std::make_unique<FdWriter>(in);
    if (out >= 0) stdout_ = std::make_unique<FdReader>(out);
    if (err >= 0) stderr_ = std::make_unique<FdReader>(err);
    // A pidfd lets a wait sleep in poll beside the context's waker.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~LinuxProcess() override {
    CloseFd(pidfd_);
    std::lock_guard lk(mu_);
    if (reaped_) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      Reap(pid_, watched_);
      return;
    }
    // Still running and nobody waits for it: reap it when it ends so it never lingers as a zombie.
    std::thread([pid = pid_, watched = watched_] {
      siginfo_t ended{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      Reap(pid, watched);
    }).detach();
  }

  uint32_t Pid() const override { return static_cast<uint32_t>(pid_); }
  PipeWriter* Stdin() override { return stdin_.get(); }
  PipeReader* Stdout() override { return stdout_.get(); }
  PipeReader* Stderr() override { return stderr_.get(); }

  bool WaitExit(const base::Context& ctx) override {
    if (Exited()) return true;
    Waker waker;
    auto reg = ctx.OnDone([&waker] { waker.Wake(); });
    return PollExit(waker.fd(), std::nullopt, ctx);
  }

  bool WaitExitFor(std::chrono::nanoseconds d) override {
    return PollExit(-1, std::chrono::steady_clock::now() + d, base::Background());
  }

  base::Result<uint32_t> Wait() override {
    std::lock_guard lk(mu_);
    if (reaped_) return code_;
    siginfo_t ended{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) >= 0) break;
      if (errno != EINTR) return base::NewError("wait: " + ErrnoText(errno));
    }
    int status = Reap(pid_, watched_);
    reaped_ = true;
    if (WIFEXITED(status)) {
      code_ = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      code_ = 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return code_;
  }

  base::Error Kill() override { return Signal(pid_); }

  base::Error KillTree() override { return Signal(-pid_); }

 private:
  // Once reaped, the pid and group id may belong to someone else: signal nothing.
  base::Error Signal(pid_t target) {
    std::lock_guard lk(mu_);
    if (reaped_) return base::Error();
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return base::NewError("kill: " + ErrnoText(errno));
    return base::Error();
  }

  // Exited without reaping it, so the pid stays ours until Wait.
  bool Exited() {
    std::lock_guard lk(mu_);
    if (reaped_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
  }

  // Sleeps until the exit, the waker, ctx or the deadline; true on exit.
  bool PollExit(int wake_fd, std::optional<base::SteadyTime> deadline, const base::Context& ctx) {
    for (;;) {
      if (Exited()) return true;
      if (ctx.Done()) return false;
      int wait_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
      }
      if (pidfd_ < 0) {
        // No pidfd (old kernel): look again every few milliseconds.
        ctx.WaitFor(std::chrono::milliseconds(wait_ms < 0 ? 10 : std::min(wait_ms, 10)));
        continue;
      }
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms) < 0 && errno != EINTR) {
        ctx.WaitFor(std::chrono::milliseconds(10));  // should not happen; never spin
      }
    }
  }

  // Reaps a child that has ended, taking its group off the watchdog's list
  // first: once reaped, the number may name someone else's group.
  static int Reap(pid_t pid, bool watched) {
    if (watched) ForgetGroup(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::mutex mu_;  // guards reaped_ and code_ against a concurrent kill
  pid_t pid_;
  bool watched_;
  int pidfd_ = -1;
  bool reaped_ = false;
  uint32_t code_ = 0;
  std::unique_ptr<FdWriter> stdin_;
  std::unique_ptr<FdReader> stdout_;
  std::unique_ptr<FdReader> stderr_;
};

struct Fd {
  int fd = -1;
  ~Fd() { CloseFd(fd); }
};

// The descriptor itself when it is above 3, else a close-on-exec copy above 3
// kept in holder: an agent started with its standard streams closed gets
// pipes at 0-2, and placing one there must not overwrite another.
int Above3(int fd, Fd& holder) {
  if (fd < 0 || fd > 3) return fd;
  holder.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
  return holder.fd;
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
  }
  bool Open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
};

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Start(const ProcessSpec& launch) {
  auto fail = [&](int err) { return base::NewError("start " + launch.program + ": " + ErrnoText(err)); };
  if (launch.program.empty()) return base::NewError("start: no program given");
  // A bare name is looked up here: the child may not search (execvp is not async-signal-safe).
  std::string path = launch.program;
  if (!HasSlash(path)) {
    auto found = LookPath(path);
    if (!found) return fail(ENOENT);
    path = *found;
  }

  Pipe in, out, errp;
  if (launch.stdin_mode == Stdio::kPipe && !in.Open()) return fail(errno);
  if (launch.stdout_mode == Stdio::kPipe && !out.Open()) return fail(errno);
  if (launch.stderr_mode == Stdio::kPipe && !errp.Open()) return fail(errno);
  Fd null_in, null_out;
  if (launch.stdin_mode == Stdio::kNull && (null_in.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    return fail(errno);
  }
  if ((launch.stdout_mode == Stdio::kNull || launch.stderr_mode == Stdio::kNull) &&
      (null_out.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
    return fail(errno);
  }

  ChildPlan plan;
  Fd above[4];
  int given[4] = {launch.stdin_mode == Stdio::kPipe ? in.fds[0] : null_in.fd,
                  launch.stdout_mode == Stdio::kPipe ? out.fds[1] : null_out.fd,
                  launch.stderr_mode == Stdio::kPipe ? errp.fds[1] : null_out.fd, launch.fd3};
  for (int i = 0; i < 4; i++) {
    int fd = Above3(given[i], above[i]);
    if (given[i] >= 0 && fd < 0) return fail(errno);
    (i < 3 ? plan.stdio[i] : plan.fd3) = fd;
  }

  std::vector<std::string> argv_s;
  argv_s.push_back(launch.program);
  argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = BuildEnv(launch);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.dir = launch.dir.empty() ? nullptr : launch.dir.c_str();
  plan.ends_with_agent = launch.ends_with_agent;

  int err = 0;
  pid_t pid = SpawnChild(plan, err);
  if (pid < 0) return fail(err);

  // The child holds its own copies now; keep only the agent's ends.
  CloseFd(in.fds[0]);
  CloseFd(out.fds[1]);
  CloseFd(errp.fds[1]);
  // The child itself dies with the agent by PR_SET_PDEATHSIG; what it started, by the watchdog.
  if (launch.ends_with_agent) WatchGroup(pid);
  auto proc = std::make_unique<LinuxProcess>(pid, launch.ends_with_agent, std::exchange(in.fds[1], -1),
                                             std::exchange(out.fds[0], -1), std::exchange(errp.fds[0], -1));
  return std::unique_ptr<Process>(std::move(proc));
}

}  // namespace zelk::platform
