#include "desktop/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "save_cases.h"

namespace zelk::desktop {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A home folder of the test's own.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("zelk-desktop-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".config");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(home); }
  void userDirs(const std::string& text) { std::ofstream(home / ".config" / "user-dirs.dirs") << text; }

  fs::path home;
};

TEST_F(DesktopTest, DirFromUserDirs) {
  EXPECT_EQ(*Dir(), (home / "Desktop").string()) << "without user-dirs.dirs";
  userDirs("# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(*Dir(), (home / "Bureau").string());
  userDirs("XDG_DESKTOP_DIR=\"/srv/desk top/\"\n");
  EXPECT_EQ(*Dir(), "/srv/desk top");
  userDirs("XDG_DESKTOP_DIR=\"$HOME\"\n");
  EXPECT_EQ(*Dir(), home.string());
  userDirs("XDG_DESKTOP_DIR=relative\n");
  EXPECT_EQ(*Dir(), (home / "Desktop").string());
  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Other\"\n";
  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  EXPECT_EQ(*Dir(), (home / "Other").string());
}

TEST_F(DesktopTest, SaveWritesCRLFWithoutBOM) {
  fs::create_directories(home / "Desktop");
  auto path = Save("Computer health report 2024-03-05 0907.txt", testing::kReportText);
  ASSERT_TRUE(path.ok()) << path.err().Text();
  EXPECT_EQ(*path, (home / "Desktop" / "Computer health report 2024-03-05 0907.txt").string());
  EXPECT_EQ(readFile(*path), testing::kReportFile);
  // Replaced, not appended.
  ASSERT_TRUE(Save("Computer health report 2024-03-05 0907.txt", "x").ok());
  EXPECT_EQ(readFile(*path), "x");
}

TEST_F(DesktopTest, OnlyTheLastElement) {
  fs::create_directories(home / "Desktop");
  testing::ExpectOnlyTheLastElement(home / "Desktop");
}

// A missing Desktop is made as xdg-user-dirs would (mode 0755, whatever the umask), also
// when the XDG entry names a folder a few levels down; one outside the home is not made.
TEST_F(DesktopTest, MissingDesktopIsMade) {
  mode_t old = ::umask(077);
  auto path = Save("a.txt", "t");
  ASSERT_TRUE(path.ok()) << path.err().Text();
  EXPECT_EQ(readFile(home / "Desktop" / "a.txt"), "t");
  EXPECT_EQ(fs::status(home / "Desktop").permissions(), fs::perms(0755));

  userDirs("XDG_DESKTOP_DIR=\"$HOME/Mine/Schreibtisch\"\n");
  path = Save("b.txt", "u");
  ::umask(old);
  ASSERT_TRUE(path.ok()) << path.err().Text();
  EXPECT_EQ(readFile(home / "Mine" / "Schreibtisch" / "b.txt"), "u");
  EXPECT_EQ(fs::status(home / "Mine").permissions(), fs::perms(0755));

  userDirs("XDG_DESKTOP_DIR=\"/nonexistent-zelk/Desktop\"\n");
  path = Save("c.txt", "v");
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.err().Text().find("/nonexistent-zelk/Desktop does not exist"), std::string::npos) << path.err().Text();
  EXPECT_FALSE(fs::exists("/nonexistent-zelk"));
}

// A file where the Desktop should be: the error names it, and Save fails.
TEST_F(DesktopTest, UnmakeableDesktopIsAnError) {
  std::ofstream(home / "Desktop") << "not a folder";
  userDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop/inner\"\n");
  auto path = Save("a.txt", "t");
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.err().Text().find("Desktop/inner"), std::string::npos) << path.err().Text();
}

}  // namespace
}  // namespace zelk::desktop
