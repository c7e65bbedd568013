#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/detached.h"
#include "platform/spawn_linux.h"

namespace zelk::platform {

namespace {

// What the child and the agent share until the exec: the child runs in the
// agent's memory (CLONE_VM, as posix_spawn does), so it leaves its error here.
struct Shared {
  const ChildPlan* plan;
  pid_t agent;
  int err;
};

// The child runs in the agent's memory with the agent's thread state, so no
// sanitizer bookkeeping may run in it, and only async-signal-safe calls.
__attribute__((no_sanitize("address", "undefined"))) int Failed(Shared* s) {
  s->err = errno;
  return 127;
}

__attribute__((no_sanitize("address", "undefined"))) int ChildMain(void* arg) {
  auto* s = static_cast<Shared*>(arg);
  const ChildPlan& p = *s->plan;
  if (p.ends_with_agent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return Failed(s);
    // The agent died before the signal was asked for, so it will never come.
    if (::getppid() != s->agent) return 127;
  }
  if (::setpgid(0, 0) != 0) return Failed(s);
  for (int fd = 0; fd < 3; fd++) {
    if (::dup2(p.stdio[fd], fd) < 0) return Failed(s);
  }
  if (p.fd3 >= 0 && ::dup2(p.fd3, 3) < 0) return Failed(s);
  // The child gets its standard streams (and fd 3 when asked for) and nothing else:
  // a descriptor opened without close-on-exec anywhere in the agent (the session's
  // socket among them) must not live on in a command or what it leaves running.
  ::closefrom(p.fd3 >= 0 ? 4 : 3);
  if (p.dir && ::chdir(p.dir) != 0) return Failed(s);
  // Default actions for every signal (the agent ignores SIGPIPE and handles the
  // stop signals), then nothing blocked.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.path, p.argv, p.envp);
  return Failed(s);
}

constexpr size_t kChildStack = 64 * 1024;

// Signal masks as the kernel takes them, the C library's own signals included.
uint64_t SetSignalMask(uint64_t mask) {
  uint64_t old = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, &old, sizeof mask);
  return old;
}

pid_t CloneChild(const ChildPlan& plan, int& err) {
  Shared shared{&plan, ::getpid(), 0};
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    err = errno;
    return -1;
  }
  // No handler of the agent may run in the child while it shares the agent's
  // memory: every signal stays blocked until the child has reset them all.
  uint64_t old = SetSignalMask(~uint64_t{0});
  // CLONE_VFORK: this thread goes on once the child has run its program or ended.
  pid_t pid = ::clone(ChildMain, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &shared);
  int clone_err = errno;
  SetSignalMask(old);
  ::munmap(stack, kChildStack);
  if (pid < 0) {
    err = clone_err;
    return -1;
  }
  if (shared.err != 0) {  // it ended before its program ran
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    err = shared.err;
    return -1;
  }
  return pid;
}

// Starts the children that end with the agent. PR_SET_PDEATHSIG fires when the
// thread that started the child ends, not the process, so they are all started
// on this one thread, which never ends.
class Spawner {
 public:
  pid_t Spawn(const ChildPlan& plan, int& err) {
    Job job{&plan};
    std::unique_lock lk(mu_);
    if (!running_) {
      if (base::StartDetached([this] { Loop(); })) {
        err = EAGAIN;
        return -1;
      }
      running_ = true;
    }
    queue_.push_back(&job);
    work_.notify_one();
    done_.wait(lk, [&] { return job.done; });
    err = job.err;
    return job.pid;
  }

 private:
  struct Job {
    const ChildPlan* plan;
    pid_t pid = -1;
    int err = 0;
    bool done = false;
  };

  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      work_.wait(lk, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lk.unlock();
      job->pid = CloneChild(*job->plan, job->err);
      lk.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;
  bool running_ = false;
};

}  // namespace

pid_t SpawnChild(const ChildPlan& plan, int& err) {
  if (!plan.ends_with_agent) return CloneChild(plan, err);
  // Never destroyed: its thread, and so its children's lifeline, lasts as long as the agent.
  static Spawner* spawner = new Spawner;
  return spawner->Spawn(plan, err);
}

}  // namespace zelk::platform
