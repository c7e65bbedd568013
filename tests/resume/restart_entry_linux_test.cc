// The Linux restart entry: an XDG autostart file, checked with the freedesktop
// validator and launched by GLib's desktop-entry launcher (what GNOME's session
// uses to start autostart entries), so that the program path is proven to
// survive the Exec quoting.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "base/fsutil.h"
#include "platform/process_output.h"
#include "resume/entry_probe.h"
#include "resume/resume.h"
#include "testutil/env.h"

namespace zelk::resume {
namespace {

constexpr const char* kSID = "0123abcd-4567-89ef-0a1b-456789abcdef";
constexpr const char* kEntry = "zelk-resume.desktop";

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zelk-autostart-" + std::to_string(rd()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "data");
    env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.Set("HOME", (dir_ / "home").string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path entryFile() const { return dir_ / "config" / "autostart" / kEntry; }

  std::filesystem::path dir_;
  testutil::ScopedEnv env_;
};

// desktop-file-validate's findings; empty when the file is valid and draws no hint.
std::string validate(const std::filesystem::path& file) {
  platform::ProcessSpec launch;
  launch.program = "desktop-file-validate";
  launch.args = {file.string()};
  auto out = platform::CollectOutput(base::Background(), launch);
  if (!out.ok()) return "desktop-file-validate: " + out.err().Text();
  return *out;
}

TEST_F(AutostartTest, EntryContentAndPlace) {
  ASSERT_FALSE(Arm(dir_ / "data", "/opt/zelk/zelk-agent", kSID));
  auto text = base::ReadFile(entryFile());
  ASSERT_TRUE(text.ok()) << text.err().Text();
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Remote Support\n"
            "Comment=Rejoins the support session after a restart\n"
            "Exec=\"/opt/zelk/zelk-agent\" -resume auto\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(stat(entryFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(validate(entryFile()), "");
}

// Without a usable $XDG_CONFIG_HOME (unset, or relative, which the XDG rules
// say to ignore) the entry goes to ~/.config/autostart.
TEST_F(AutostartTest, FallsBackToHomeConfig) {
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
    env_.Set("XDG_CONFIG_HOME", xdg);
    const auto file = dir_ / "home" / ".config" / "autostart" / kEntry;
    ASSERT_FALSE(Arm(dir_ / "data", "/opt/zelk/zelk-agent", kSID));
    EXPECT_TRUE(std::filesystem::exists(file));
    Disarm(dir_ / "data");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config"));
}

// The autostart file does not remove itself when it has started the agent.
TEST_F(AutostartTest, StartWithResumeRemovesTheEntry) {
  ASSERT_FALSE(Arm(dir_ / "data", "/opt/zelk/zelk-agent", kSID));
  ASSERT_TRUE(std::filesystem::exists(entryFile()));
  RemoveRestartEntry();
  EXPECT_FALSE(std::filesystem::exists(entryFile()));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / kFileName));  // the marker is Load's to judge
  RemoveRestartEntry();                                            // nothing there: no trouble
}

TEST_F(AutostartTest, ProgramPathSurvivesExecQuoting) {
  const char* names[] = {
      "zelk agent", "say \"hi\"", "back\\slash\\", "cost$HOME", "tick`id`", "it's ~ | & ; * ? # = < > ( )",
      "line\nbreak\ttab", "caf\xc3\xa9",
  };
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const auto out = dir_ / "argv";
  env_.Set("ZELK_RESUME_TEST_OUT", out.string());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The program writes its own path and arguments, each ended by a NUL byte.
    const auto program = bin / name;
    ASSERT_FALSE(base::WriteFileAtomic(program,
                                       "#!/bin/sh\n"
                                       "printf '%s\\0' \"$0\" \"$@\" > \"$ZELK_RESUME_TEST_OUT.tmp\"\n"
                                       "mv \"$ZELK_RESUME_TEST_OUT.tmp\" \"$ZELK_RESUME_TEST_OUT\"\n"));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::filesystem::remove(out);

    ASSERT_FALSE(Arm(dir_ / "data", program.string(), kSID));
    EXPECT_EQ(validate(entryFile()), "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryFile().c_str());
    ASSERT_NE(info, nullptr);
    GError* gerr = nullptr;
    gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &gerr);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (gerr ? gerr->message : "");

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto argv = base::ReadFile(out);
    ASSERT_TRUE(argv.ok()) << argv.err().Text();
    EXPECT_EQ(*argv, program.string() + std::string("\0-resume\0auto\0", 14));
  }
}

// A percent sign would start a field code, so it is doubled. (GLib cannot start
// such a program: it looks for the file before it undoes the doubling.)
TEST_F(AutostartTest, PercentSignIsDoubled) {
  ASSERT_FALSE(Arm(dir_ / "data", "/opt/100%u sure/zelk-agent", kSID));
  auto text = base::ReadFile(entryFile());
  ASSERT_TRUE(text.ok()) << text.err().Text();
  EXPECT_NE(text->find("\nExec=\"/opt/100%%u sure/zelk-agent\" -resume auto\n"), std::string::npos) << *text;
  EXPECT_EQ(validate(entryFile()), "");
}

// Text that a desktop entry cannot hold is refused, and no entry is written.
TEST_F(AutostartTest, UnwritablePathsAreRefused) {
  for (const char* exe : {"/opt/bad\xff/zelk-agent", "/opt/bell\a/zelk-agent"}) {
    EXPECT_TRUE(Arm(dir_ / "data", exe, kSID)) << exe;
    EXPECT_FALSE(std::filesystem::exists(entryFile())) << exe;
  }
}

}  // namespace
}  // namespace zelk::resume
