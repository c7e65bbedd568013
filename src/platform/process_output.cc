#include "platform/process_output.h"

namespace zelk::platform {

base::Result<std::string> CollectOutput(const base::Context& ctx, ProcessSpec launch) {
  launch.stdin_mode = Stdio::kNull;
  launch.stdout_mode = Stdio::kPipe;
  launch.stderr_mode = Stdio::kNull;
  launch.ends_with_agent = true;
  auto started = Process::Start(launch);
  if (!started.ok()) return started.err();
  Process& proc = **started;

  std::string out;
  {
    // Reading stops when ctx ends; the reader is this thread.
    auto reg = ctx.OnDone([&proc] { proc.Stdout()->Interrupt(); });
    char buf[16384];
    for (;;) {
      auto n = proc.Stdout()->Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      out.append(buf, *n);
    }
  }
  if (!ctx.Done()) proc.WaitExit(ctx);
  if (ctx.Done()) {  // the output may be cut short: no result
    (void)proc.KillTree();
    if (!proc.WaitExitFor(std::chrono::seconds(5))) {
      (void)proc.Kill();
      // One that not even a kill ends is left to its reaper rather than waited for.
      (void)proc.WaitExitFor(std::chrono::seconds(5));
    }
    return ctx.Err();
  }
  auto code = proc.Wait();
  if (!code.ok()) return code.err();
  if (*code != 0) return base::NewError("exit status " + std::to_string(*code));
  return out;
}

}  // namespace zelk::platform
