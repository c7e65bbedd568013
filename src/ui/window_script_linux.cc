#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ui/texts.h"
#include "ui/window_script.h"

namespace zelk::ui {

namespace {

base::Error errnoError(const char* what) { return base::NewError(std::string(what) + ": " + std::strerror(errno)); }

// A pipe whose buffer already holds the whole script, so the child reads it
// at its own pace and the agent never blocks on (or is signalled by) the write.
base::Error fillPipe(int fds[2], std::string_view text) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errnoError("pipe");
  if (text.size() > 65536) (void)::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(text.size()));
  ssize_t n = ::write(fds[1], text.data(), text.size());
  base::Error err;
  if (n < 0) {
    err = errnoError("write window script");
  } else if (static_cast<size_t>(n) != text.size()) {
    err = base::NewError("write window script: script too large for a pipe");
  }
  ::close(fds[1]);
  // The reading end is the child's: make it blocking again.
  if (!err && ::fcntl(fds[0], F_SETFL, 0) != 0) err = errnoError("pipe");
  if (err) ::close(fds[0]);
  return err;
}

}  // namespace

// wish reads the script from an inherited pipe (/dev/fd/3); -name sets the
// window class so each kind of window can be told apart.
base::Result<std::unique_ptr<platform::Process>> startWindowScript(const WindowScript& script, const EnvVars& env,
                                                                   platform::Stdio in, platform::Stdio out,
                                                                   platform::Stdio err) {
  int fds[2];
  if (base::Error e = fillPipe(fds, script.text)) return e;
  platform::ProcessSpec launch;
  launch.program = "wish";
  launch.args = {"-encoding", "utf-8", "/dev/fd/3", "-name", "zelk-" + std::string(script.kind)};
  launch.env = {{"LC_ALL", "C.UTF-8"}};
  for (const auto& [name, value] : env) launch.env.emplace_back(name, scriptText(value));
  launch.stdin_mode = in;
  launch.stdout_mode = out;
  launch.stderr_mode = err;
  launch.fd3 = fds[0];
  launch.ends_with_agent = true;
  auto proc = platform::Process::Start(launch);
  ::close(fds[0]);
  return proc;
}

}  // namespace zelk::ui
