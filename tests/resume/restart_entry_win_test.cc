// The Windows restart entry with the real reg.exe (under Wine in our runs).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "resume/entry_probe.h"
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

}  // namespace
}  // namespace zelk::resume
