// Child processes: start with chosen standard streams, read their output through
// pipes that can be interrupted, wait under a context, kill one process or the
// whole tree it started.
//
// Linux: the child leads a process group of its own, so the tree is killed with
// one SIGKILL to the group. A child that ends with the agent gets SIGKILL from
// the kernel when the agent dies, however it dies (PR_SET_PDEATHSIG; it is
// started on a thread that lives as long as the agent, as the signal follows
// the thread that started it), and its group is killed then by a watchdog
// (group_watch_linux.h) until the child has ended and been waited for, so what
// a command left running after it ended by itself stays. The signal cannot be
// taken back: such a child dies with the agent even once it is let go of.
// Windows: a child that ends with the agent starts inside a job object that is
// kill-on-close, so an agent killed outright takes the tree with it; once the
// child has ended by itself (or the Process is let go of without a kill) the
// limit is cleared, so programs it left running for the user stay. The tree is
// killed with taskkill /T /F and then by terminating the job.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zelk::platform {

enum class Stdio {
  kNull,  // the null device
  kPipe,  // a pipe to the agent
};

struct ProcessSpec {
  // The program: a full path, or (Linux) a bare name looked up on PATH.
  std::string program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Windows: the whole command line, passed verbatim; when empty it is built
  // from program and args with the usual quoting.
  std::string command_line;
  // Working folder; empty keeps the agent's own.
  std::string dir;
  // Added to the inherited environment (a name already present is replaced).
  std::vector<std::pair<std::string, std::string>> env;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  // Linux: a descriptor of the agent that the child receives as its fd 3
  // (the agent keeps its own copy); -1 for none. Window scripts are read from it.
  int fd3 = -1;
  // Windows: CREATE_NO_WINDOW, so a console program gets no console window.
  bool no_console = true;
  // Windows: ask the program to show its main window hidden.
  bool hidden = false;
  // Windows: text the child reads from a pipe of its own (empty for none). The
  // agent writes it whole and closes its end; the child finds the pipe's handle
  // number in the environment variable ZELK_SCRIPT_PIPE.
  std::string script_pipe;
  // The child dies with the agent, even when the agent is killed outright: set
  // for what the agent runs on its own account (the technician's commands, its
  // windows); left false for programs started for the user to keep (a browser,
  // an editor, jump), which outlive the agent.
  bool ends_with_agent = false;
};

// CreateProcessW takes a command line of at most 32,767 UTF-16 code units,
// its terminating null included.
inline constexpr size_t kMaxCommandLine = 32766;

// The Windows command line of a launch: command_line as given, else the program
// and each argument quoted so that CommandLineToArgvW and the C runtime read
// them back unchanged.
std::string WindowsCommandLine(const ProcessSpec& launch);

// The length of s in UTF-16 code units (an invalid byte counts as one U+FFFD).
size_t UTF16Length(std::string_view s);

// The agent's reading end of a child's output pipe.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Reads up to n bytes; 0 means the stream ended (or Interrupt was called).
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Makes a blocked Read, and every later one, return 0. Safe from any thread.
  virtual void Interrupt() = 0;
};

// The agent's writing end of a child's input pipe.
class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  virtual base::Error Write(std::string_view data) = 0;
  // Closes the pipe so the child reads the end of its input.
  virtual void Close() = 0;
};

class Process {
 public:
  static base::Result<std::unique_ptr<Process>> Start(const ProcessSpec& launch);

  virtual ~Process() = default;

  virtual uint32_t Pid() const = 0;
  // The pipes asked for in the launch, else nullptr. They live as long as the Process.
  virtual PipeWriter* Stdin() = 0;
  virtual PipeReader* Stdout() = 0;
  virtual PipeReader* Stderr() = 0;

  // Waits until the process has exited (true) or ctx has ended (false).
  virtual bool WaitExit(const base::Context& ctx) = 0;
  // Waits until the process has exited (true) or d has passed (false).
  virtual bool WaitExitFor(std::chrono::nanoseconds d) = 0;
  // Waits for the end and gives the exit code as an unsigned 32-bit number.
  // Linux: a process ended by a signal gives 128 + the signal number, as shells do.
  virtual base::Result<uint32_t> Wait() = 0;

  // Kills the process itself.
  virtual base::Error Kill() = 0;
  // Kills the process and every process it started.
  virtual base::Error KillTree() = 0;
};

}  // namespace zelk::platform
