// A fresh folder per test under the system's temporary folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace zelk::base {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Random, so concurrent runs of the same test (several build trees) never share a folder.
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zelk-test-" + std::to_string(rd()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

}  // namespace zelk::base
