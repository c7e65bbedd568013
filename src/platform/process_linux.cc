#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

#include "platform/process.h"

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
  LinuxProcess(pid_t pid, int in, int out, int err) : pid_(pid) {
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
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) return;
    // Still running and nobody waits for it: reap it when it ends so it never lingers as a zombie.
    pid_t pid = pid_;
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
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
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) >= 0) break;
      if (errno != EINTR) return base::NewError("wait: " + ErrnoText(errno));
    }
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

  std::mutex mu_;  // guards reaped_ and code_ against a concurrent kill
  pid_t pid_;
  int pidfd_ = -1;
  bool reaped_ = false;
  uint32_t code_ = 0;
  std::unique_ptr<FdWriter> stdin_;
  std::unique_ptr<FdReader> stdout_;
  std::unique_ptr<FdReader> stderr_;
};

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

  Pipe in, out, errp;
  if (launch.stdin_mode == Stdio::kPipe && !in.Open()) return fail(errno);
  if (launch.stdout_mode == Stdio::kPipe && !out.Open()) return fail(errno);
  if (launch.stderr_mode == Stdio::kPipe && !errp.Open()) return fail(errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto stream = [&](Stdio mode, Pipe& p, int child_end, int target) {
    if (mode == Stdio::kPipe) {
      posix_spawn_file_actions_adddup2(&fa, p.fds[child_end], target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  };
  stream(launch.stdin_mode, in, 0, 0);
  stream(launch.stdout_mode, out, 1, 1);
  stream(launch.stderr_mode, errp, 1, 2);
  if (launch.fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, launch.fd3, 3);
  // The child gets its standard streams (and fd 3 when asked for) and nothing else:
  // a descriptor opened without close-on-exec anywhere in the agent (the session's
  // socket among them) must not live on in a command or what it leaves running.
  posix_spawn_file_actions_addclosefrom_np(&fa, launch.fd3 >= 0 ? 4 : 3);
  if (!launch.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, launch.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group (for the tree kill), no blocked signals, and default
  // dispositions for signals the agent ignores (SIGPIPE above all).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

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

  pid_t pid = -1;
  int rc = HasSlash(launch.program)
               ? ::posix_spawn(&pid, launch.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : ::posix_spawnp(&pid, launch.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);

  // The child holds its own copies now; keep only the agent's ends.
  CloseFd(in.fds[0]);
  CloseFd(out.fds[1]);
  CloseFd(errp.fds[1]);
  auto proc = std::make_unique<LinuxProcess>(pid, std::exchange(in.fds[1], -1), std::exchange(out.fds[0], -1),
                                             std::exchange(errp.fds[0], -1));
  return std::unique_ptr<Process>(std::move(proc));
}

}  // namespace zelk::platform
