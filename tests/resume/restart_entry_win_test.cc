// The Windows logon entries as the real reg.exe reads them back (under Wine in our runs).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fsutil.h"

#include "resume/entry_probe.h"
#include "resume/restart_entry.h"
#include "resume/resume.h"

namespace zelk::resume {
namespace {

class RunOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zelk-runonce-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Disarm(dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// The path is quoted in the value's data, so its space does not split it.
TEST_F(RunOnceTest, ValueDataQuotesTheProgramPath) {
  ASSERT_FALSE(Arm(dir_, "C:\\Program Files\\zelk\\zelk-agent.exe", "0123abcd-4567-89ef-0a1b-456789abcdef"));
  EXPECT_EQ(RestartEntry(), "\"C:\\Program Files\\zelk\\zelk-agent.exe\" -resume auto");

  // A second write replaces the value.
  ASSERT_FALSE(Arm(dir_, "C:\\Users\\Ann Lee\\AppData\\Local\\zelk\\zelk-agent.exe",
                   "0123abcd-4567-89ef-0a1b-456789abcdef"));
  EXPECT_EQ(RestartEntry(), "\"C:\\Users\\Ann Lee\\AppData\\Local\\zelk\\zelk-agent.exe\" -resume auto");

  Disarm(dir_);
  EXPECT_EQ(RestartEntry(), std::nullopt);
  Disarm(dir_);  // no value, no file: nothing to report
  EXPECT_EQ(RestartEntry(), std::nullopt);
}

// The command line as the started program reads it back (the shell's own parser).
std::vector<std::string> argv(const std::string& command) {
  int n = 0;
  LPWSTR* a = CommandLineToArgvW(base::PathFromUTF8(command).wstring().c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; a && i < n; i++) out.push_back(base::PathToUTF8(std::filesystem::path(a[i])));
  if (a) LocalFree(a);
  return out;
}

// jump's entry as install registers it: a Run value (it stays, unlike RunOnce) whose
// data starts the quoted program with the data folder as one argument, however the
// folder is spelt; removed again by uninstall.
TEST(LogonEntryWin, JumpEntryWrittenAndRemoved) {
  const LogonEntry jump{"zelkJump", false, "zelk-jump.desktop", "Keeps Remote Support reachable"};
  struct Case {
    std::string exe, dir, data;
  } cases[] = {
      {"C:\\Program Files\\zelk\\zelk-agent.exe", "C:\\Users\\Ann Lee\\AppData\\Roaming\\zelk",
       "\"C:\\Program Files\\zelk\\zelk-agent.exe\" jump -data-dir \"C:\\Users\\Ann Lee\\AppData\\Roaming\\zelk\""},
      {"C:\\zelk\\zelk-agent.exe", "C:\\data\\", "\"C:\\zelk\\zelk-agent.exe\" jump -data-dir C:\\data\\"},
      // A closing quote after a backslash needs the backslash doubled.
      {"C:\\zelk\\zelk-agent.exe", "D:\\my data\\",
       "\"C:\\zelk\\zelk-agent.exe\" jump -data-dir \"D:\\my data\\\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ASSERT_FALSE(registerLogonEntry(jump, c.exe, {"jump", "-data-dir", c.dir}));
    EXPECT_EQ(RunValue(false, "zelkJump"), c.data);
    EXPECT_EQ(RunValue(true, "zelkJump"), std::nullopt) << "not a RunOnce value";
    EXPECT_EQ(argv(RunValue(false, "zelkJump").value_or("")),
              (std::vector<std::string>{c.exe, "jump", "-data-dir", c.dir}));
  }
  EXPECT_FALSE(unregisterLogonEntry(jump));
  EXPECT_EQ(RunValue(false, "zelkJump"), std::nullopt);
  EXPECT_FALSE(unregisterLogonEntry(jump)) << "a value that is not there is removed already";
}

}  // namespace
}  // namespace zelk::resume
