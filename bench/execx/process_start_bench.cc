// The start of a command's child: Process::Start for a child the agent lets
// go of and for one that ends with the agent (started on the spawner thread,
// its group on the watchdog's list), against posix_spawn with the same
// streams and attributes, which Process::Start used before children could end
// with the agent. Each iteration starts /bin/true with its output on pipes
// and waits for its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/process.h"

extern char** environ;

namespace zelk::platform {
namespace {

void BM_PosixSpawn(benchmark::State& state) {
  for (auto _ : state) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, prog, &fa, &attr, argv, environ) != 0) state.SkipWithError("posix_spawn");
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    char c;
    while (::read(out[0], &c, 1) > 0) {
    }
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    ::close(err[0]);
  }
}

void BM_ProcessStart(benchmark::State& state) {
  ProcessSpec launch;
  launch.program = "/bin/true";
  launch.ends_with_agent = state.range(0) != 0;
  for (auto _ : state) {
    auto p = Process::Start(launch);
    if (!p.ok()) {
      state.SkipWithError(p.err().Text().c_str());
      break;
    }
    char c;
    for (;;) {
      auto n = (*p)->Stdout()->Read(&c, 1);
      if (!n.ok() || *n == 0) break;
    }
    (void)(*p)->Wait();
  }
}

BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProcessStart)->ArgName("ends_with_agent")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zelk::platform
