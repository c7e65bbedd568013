// Starts the agent of this build tree as a child process, without a display:
// its standard output and error go to out_fd and err_fd (then closed here), the
// entries of env replace the parent's, and keep_out descriptors are closed in the child.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zelk::testing {

inline pid_t StartAgent(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd,
                        int err_fd, const std::vector<int>& keep_out = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd : keep_out) close(fd);
    unsetenv("DISPLAY");
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(ZELK_AGENT_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace zelk::testing
