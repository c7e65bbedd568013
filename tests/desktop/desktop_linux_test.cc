#include "desktop/desktop.h"

#include <gtest/gtest.h>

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

TEST_F(DesktopTest, MissingDesktopIsAnError) {
  auto path = Save("a.txt", "t");
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.err().Text().find("Desktop/a.txt"), std::string::npos) << path.err().Text();
}

}  // namespace
}  // namespace zelk::desktop
