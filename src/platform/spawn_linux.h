// The start of a child process on Linux, below Process::Start: everything the
// child needs is made in the agent first, because between the clone and the
// exec the child may only make async-signal-safe calls.
#pragma once

#include <sys/types.h>

namespace zelk::platform {

struct ChildPlan {
  const char* path = nullptr;  // a full path (bare names are looked up before)
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // The descriptors that become the child's 0, 1 and 2, and its 3 (-1 for
  // none). Each is 4 or more, so that no placing overwrites another.
  int stdio[3] = {-1, -1, -1};
  int fd3 = -1;
  const char* dir = nullptr;  // the working folder; nullptr keeps the agent's
  // PR_SET_PDEATHSIG: the kernel sends the child SIGKILL when the agent dies.
  bool ends_with_agent = false;
};

// Starts the child in a process group of its own, with no blocked signals and
// every signal at its default action. Gives its pid, or -1 with the errno of
// what failed (in the agent, or in the child before its program ran).
pid_t SpawnChild(const ChildPlan& plan, int& err);

}  // namespace zelk::platform
