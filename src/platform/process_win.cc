#include <windows.h>

#include <atomic>
#include <mutex>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "base/detached.h"
#include "base/wide.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/start_retry_win.h"

namespace zelk::platform {

namespace {

using base::Widen;

// The system's text without its closing full stop: these texts end in one of our own.
std::string SystemMessage(DWORD code) {
  std::string t = base::SystemMessage(code);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
  return t;
}

base::Error LastError(std::string_view op) { return base::NewError(std::string(op) + ": " + SystemMessage(GetLastError())); }

void CloseH(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// The inherited environment block with env laid over it (names compare
// without regard to case, as Windows does). Empty when nothing is added.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& vars) {
  if (vars.empty()) return std::wstring();
  std::vector<std::pair<std::wstring, std::wstring>> add;
  for (const auto& [k, v] : vars) add.emplace_back(Widen(k), Widen(v));
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
    std::wstring_view kv(p);
    // Entries such as "=C:=C:\x" start with '='; their name runs to the second '='.
    size_t eq = kv.find(L'=', 1);
    std::wstring_view name = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : add) {
      replaced = replaced || CompareStringOrdinal(k.data(), static_cast<int>(k.size()), name.data(),
                                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    }
    if (!replaced) {
      block += kv;
      block += L'\0';
    }
  }
  if (env) FreeEnvironmentStringsW(env);
  for (const auto& [k, v] : add) {
    block += k + L"=" + v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The agent's end of an output pipe: a named pipe opened for overlapped reads,
// so that a blocked read can be interrupted from another thread.
class WinPipeReader : public PipeReader {
 public:
  explicit WinPipeReader(HANDLE h) : h_(h) {
    io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    cancel_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WinPipeReader() override {
    CloseH(h_);
    CloseH(io_);
    CloseH(cancel_);
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    for (;;) {
      if (interrupted_.load()) return size_t{0};
      OVERLAPPED ov{};
      ov.hEvent = io_;
      ResetEvent(io_);
      DWORD got = 0;
      if (!ReadFile(h_, buf, want, &got, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE) return size_t{0};
        if (e != ERROR_IO_PENDING) return base::NewError("read pipe: " + SystemMessage(e));
        HANDLE hs[2] = {io_, cancel_};
        DWORD w = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
          CancelIoEx(h_, &ov);
          GetOverlappedResult(h_, &ov, &got, TRUE);
          return size_t{0};
        }
        if (!GetOverlappedResult(h_, &ov, &got, FALSE)) {
          e = GetLastError();
          if (e == ERROR_BROKEN_PIPE || e == ERROR_OPERATION_ABORTED) return size_t{0};
          return base::NewError("read pipe: " + SystemMessage(e));
        }
      }
      if (got > 0) return static_cast<size_t>(got);
      // A zero-byte write by the child is not the end of the stream.
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    SetEvent(cancel_);
  }

 private:
  HANDLE h_;
  HANDLE io_ = nullptr;
  HANDLE cancel_ = nullptr;
  std::atomic<bool> interrupted_{false};
};

class WinPipeWriter : public PipeWriter {
 public:
  explicit WinPipeWriter(HANDLE h) : h_(h) {}
  ~WinPipeWriter() override { CloseH(h_); }

  base::Error Write(std::string_view data) override {
    std::lock_guard lk(mu_);
    while (!data.empty()) {
      if (!h_) return base::NewError("write pipe: pipe closed");
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD wrote = 0;
      if (!WriteFile(h_, data.data(), chunk, &wrote, nullptr)) return LastError("write pipe");
      data.remove_prefix(wrote);
    }
    return base::Error();
  }

  void Close() override {
    std::lock_guard lk(mu_);
    CloseH(h_);
  }

 private:
  std::mutex mu_;
  HANDLE h_;
};

// An output pipe: the agent's overlapped end and the child's inheritable end.
base::Error OutputPipe(HANDLE* agent_end, HANDLE* child_end) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::wstring name = L"\\\\.\\pipe\\zelk-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(rd());
  *agent_end = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                                65536, 0, nullptr);
  if (*agent_end == INVALID_HANDLE_VALUE) {
    *agent_end = nullptr;
    return LastError("create pipe");
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  *child_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (*child_end == INVALID_HANDLE_VALUE) {
    *child_end = nullptr;
    base::Error err = LastError("create pipe");
    CloseH(*agent_end);
    return err;
  }
  return base::Error();
}

// Writes text to the script pipe's agent end and closes it, on a thread of its
// own: the child reads at its own pace. The write ends when the child has read
// everything or when every reading end has gone (the child ended).
base::Error StartScriptWriter(HANDLE pipe, std::string text) {
  base::Error err = base::StartDetached([pipe, text = std::move(text)] {
    std::string_view rest = text;
    while (!rest.empty()) {
      DWORD chunk = rest.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(rest.size());
      DWORD wrote = 0;
      if (!WriteFile(pipe, rest.data(), chunk, &wrote, nullptr)) break;
      rest.remove_prefix(wrote);
    }
    CloseHandle(pipe);
  });
  if (err) CloseHandle(pipe);
  return err;
}

HANDLE NullDevice(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A job for the tree kill; kill-on-close for a child that ends with the agent.
HANDLE TreeJob(bool kill_on_close) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job || !kill_on_close) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // A job without the limit still lets KillTree end the whole tree.
  (void)SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  return job;
}

class WinProcess : public Process {
 public:
  WinProcess(HANDLE proc, DWORD pid, HANDLE job) : proc_(proc), pid_(pid), job_(job) {}
  ~WinProcess() override {
    // Kill-on-close is there for an agent that dies without getting here; a
    // process the agent lets go of (and did not kill) keeps running.
    if (!killed_) ReleaseJob();
    CloseH(proc_);
    CloseH(job_);
  }

  std::unique_ptr<WinPipeWriter> stdin_;
  std::unique_ptr<WinPipeReader> stdout_;
  std::unique_ptr<WinPipeReader> stderr_;

  uint32_t Pid() const override { return pid_; }
  PipeWriter* Stdin() override { return stdin_.get(); }
  PipeReader* Stdout() override { return stdout_.get(); }
  PipeReader* Stderr() override { return stderr_.get(); }

  bool WaitExit(const base::Context& ctx) override {
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ended) return WaitForSingleObject(proc_, INFINITE) == WAIT_OBJECT_0;
    bool exited;
    {
      auto reg = ctx.OnDone([ended] { SetEvent(ended); });
      HANDLE hs[2] = {proc_, ended};
      exited = WaitForMultipleObjects(2, hs, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    CloseHandle(ended);
    return Ended(exited || WaitForSingleObject(proc_, 0) == WAIT_OBJECT_0);
  }

  bool WaitExitFor(std::chrono::nanoseconds d) override {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    DWORD wait = ms <= 0 ? 0 : ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    return Ended(WaitForSingleObject(proc_, wait) == WAIT_OBJECT_0);
  }

  base::Result<uint32_t> Wait() override {
    if (!Ended(WaitForSingleObject(proc_, INFINITE) == WAIT_OBJECT_0)) return LastError("wait");
    DWORD code = 0;
    if (!GetExitCodeProcess(proc_, &code)) return LastError("wait");
    return static_cast<uint32_t>(code);
  }

  base::Error Kill() override {
    killed_ = true;
    if (!TerminateProcess(proc_, 1) && WaitForSingleObject(proc_, 0) != WAIT_OBJECT_0) return LastError("kill");
    return base::Error();
  }

  base::Error KillTree() override {
    killed_ = true;
    bool ok = false;
    ProcessSpec tk;
    tk.program = system32("taskkill.exe");
    tk.args = {"/T", "/F", "/PID", std::to_string(pid_)};
    tk.stdout_mode = Stdio::kNull;
    tk.stderr_mode = Stdio::kNull;
    tk.hidden = true;
    if (auto p = Process::Start(tk); p.ok()) {
      if (!(*p)->WaitExitFor(std::chrono::seconds(30))) (void)(*p)->Kill();
      auto code = (*p)->Wait();
      ok = code.ok() && *code == 0;
    }
    // taskkill /T cannot always see the whole tree (and does not work at all
    // under Wine); the job holds exactly the command's processes, so ending it
    // as well only finishes what taskkill started.
    if (job_ && TerminateJobObject(job_, 1)) ok = true;
    if (!ok) return Kill();
    return base::Error();
  }

 private:
  // A command whose own process ended by itself may have started a program
  // for the user (an installer, a viewer); from then on that program must
  // outlive the agent, so the job stops being kill-on-close.
  bool Ended(bool exited) {
    if (exited && !killed_) ReleaseJob();
    return exited;
  }

  void ReleaseJob() {
    if (!job_ || released_.exchange(true)) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    (void)SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info);
  }

  HANDLE proc_;
  DWORD pid_;
  HANDLE job_;
  std::atomic<bool> killed_{false};
  std::atomic<bool> released_{false};
};

// Handles that must be closed when Start returns, whichever way.
struct Handles {
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr, child_script = nullptr;
  HANDLE agent_in = nullptr, agent_out = nullptr, agent_err = nullptr, agent_script = nullptr;
  ~Handles() {
    for (HANDLE* h : {&child_in, &child_out, &child_err, &child_script, &agent_in, &agent_out, &agent_err,
                      &agent_script}) {
      CloseH(*h);
    }
  }
};

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Start(const ProcessSpec& launch) {
  auto fail = [&](DWORD code) { return base::NewError("start " + launch.program + ": " + SystemMessage(code)); };
  if (launch.program.empty()) return base::NewError("start: no program given");
  // Longer lines fail on Windows ("The filename or extension is too long"), and
  // Wine cuts them without a word.
  std::wstring line = Widen(WindowsCommandLine(launch));
  if (line.size() > kMaxCommandLine) {
    return base::NewError("start " + launch.program + ": command line too long (" + std::to_string(line.size()) +
                          " characters, at most " + std::to_string(kMaxCommandLine) + ")");
  }

  Handles hs;
  if (launch.stdin_mode == Stdio::kPipe) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&hs.child_in, &hs.agent_in, &sa, 0)) return fail(GetLastError());
    SetHandleInformation(hs.agent_in, HANDLE_FLAG_INHERIT, 0);
  } else if (!(hs.child_in = NullDevice(false))) {
    return fail(GetLastError());
  }
  for (auto [mode, agent, child] : {std::tuple{launch.stdout_mode, &hs.agent_out, &hs.child_out},
                                    std::tuple{launch.stderr_mode, &hs.agent_err, &hs.child_err}}) {
    if (mode == Stdio::kPipe) {
      if (base::Error e = OutputPipe(agent, child)) return e;
    } else if (!(*child = NullDevice(true))) {
      return fail(GetLastError());
    }
  }

  auto env = launch.env;
  if (!launch.script_pipe.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&hs.child_script, &hs.agent_script, &sa, 0)) return fail(GetLastError());
    SetHandleInformation(hs.agent_script, HANDLE_FLAG_INHERIT, 0);
    env.emplace_back("ZELK_SCRIPT_PIPE", std::to_string(reinterpret_cast<uintptr_t>(hs.child_script)));
  }

  // Only the standard handles (and the script pipe) reach the child, not every
  // inheritable handle that another thread happens to hold at this moment.
  HANDLE inherit[4] = {hs.child_in, hs.child_out, hs.child_err, hs.child_script};
  DWORD inherit_count = hs.child_script ? 4 : 3;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(GetLastError());
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inherit_count * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    return fail(GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = hs.child_in;
  si.StartupInfo.hStdOutput = hs.child_out;
  si.StartupInfo.hStdError = hs.child_err;
  if (launch.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.lpAttributeList = attrs;

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (launch.no_console) flags |= CREATE_NO_WINDOW;
  std::wstring app = Widen(launch.program);
  std::wstring env_block = EnvironmentBlock(env);
  std::wstring dir = Widen(launch.dir);

  PROCESS_INFORMATION pi{};
  DWORD started = StartRetryingOnce([&] {
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          env_block.empty() ? nullptr : env_block.data(), dir.empty() ? nullptr : dir.c_str(),
                          &si.StartupInfo, &pi);
  });
  if (started != 0) return fail(started);
  // Started suspended so that it, and everything it starts, is in the job
  // before it runs. Kill-on-close (when it ends with the agent): an agent
  // killed outright (or crashed) takes the command's processes with it instead
  // of leaving them running unseen.
  HANDLE job = TreeJob(launch.ends_with_agent);
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) CloseH(job);
  if (hs.agent_script) {
    if (base::Error e = StartScriptWriter(std::exchange(hs.agent_script, nullptr), launch.script_pipe)) {
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      CloseH(job);
      return base::NewError("start " + launch.program + ": " + e.Text());
    }
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  auto proc = std::make_unique<WinProcess>(pi.hProcess, pi.dwProcessId, job);
  if (hs.agent_in) proc->stdin_ = std::make_unique<WinPipeWriter>(std::exchange(hs.agent_in, nullptr));
  if (hs.agent_out) proc->stdout_ = std::make_unique<WinPipeReader>(std::exchange(hs.agent_out, nullptr));
  if (hs.agent_err) proc->stderr_ = std::make_unique<WinPipeReader>(std::exchange(hs.agent_err, nullptr));
  return std::unique_ptr<Process>(std::move(proc));
}

}  // namespace zelk::platform
