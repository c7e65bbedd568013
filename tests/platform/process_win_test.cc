#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/process_output.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(PipeReader* r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

ProcessSpec Cmd(const std::string& line) {
  ProcessSpec spec;
  spec.program = system32("cmd.exe");
  spec.command_line = "\"" + spec.program + "\" /d /s /c \"" + line + "\"";
  spec.hidden = true;
  return spec;
}

// Processes whose parent is pid.
std::vector<DWORD> Children(DWORD pid) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID == pid) out.push_back(e.th32ProcessID);
  }
  CloseHandle(snap);
  return out;
}

bool EndsWithin(DWORD pid, std::chrono::milliseconds d) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = WaitForSingleObject(h, static_cast<DWORD>(d.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

TEST(ProcessWin, OutputStreamsExitCodeAndEnvironment) {
  ProcessSpec spec = Cmd("echo out%ZELK_TEST_ADD%& echo err 1>&2& exit /b 7");
  spec.env = {{"ZELK_TEST_ADD", "-added"}};
  auto p = Process::Start(spec);
  ASSERT_TRUE(p.ok()) << p.err().Text();
  std::string err;
  std::thread t([&] { err = ReadAll((*p)->Stderr()); });
  EXPECT_EQ(ReadAll((*p)->Stdout()), "out-added\r\n");
  t.join();
  EXPECT_EQ(err, "err \r\n");
  EXPECT_EQ(*(*p)->Wait(), 7u);
}

TEST(ProcessWin, KillTreeReachesGrandchild) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok()) << p.err().Text();
  std::vector<DWORD> kids;
  for (int i = 0; i < 100 && kids.empty(); i++) {
    std::this_thread::sleep_for(50ms);
    kids = Children((*p)->Pid());
  }
  ASSERT_FALSE(kids.empty());
  ASSERT_FALSE((*p)->KillTree());
  EXPECT_TRUE((*p)->WaitExitFor(5s));
  for (DWORD kid : kids) EXPECT_TRUE(EndsWithin(kid, 5000ms)) << kid;
}

TEST(ProcessWin, InterruptUnblocksReader) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok());
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    (*p)->Stdout()->Interrupt();
  });
  EXPECT_EQ(ReadAll((*p)->Stdout()), "");
  t.join();
  ASSERT_FALSE((*p)->KillTree());
  EXPECT_TRUE((*p)->WaitExitFor(5s));
}

TEST(ProcessWin, WaitExitEndsWithContext) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
  EXPECT_FALSE((*p)->WaitExit(ctx));
  ASSERT_FALSE((*p)->Kill());
  EXPECT_TRUE((*p)->WaitExit(base::Background()));
  (void)cancel;
}

TEST(CollectOutputWin, OutputAndExitStatus) {
  auto out = CollectOutput(base::Background(), Cmd("echo {\"a\":1}"));
  ASSERT_TRUE(out.ok()) << out.err().Text();
  EXPECT_EQ(*out, "{\"a\":1}\r\n");
  EXPECT_EQ(CollectOutput(base::Background(), Cmd("exit /b 2")).err().Text(), "exit status 2");
}

}  // namespace
}  // namespace zelk::platform
