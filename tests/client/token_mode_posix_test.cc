#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "client/account.h"

namespace zelk::client {
namespace {

TEST(TokenModeTest, OwnerOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("zelk-token-mode-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(SaveToken(dir, "tok-123"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "client-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::client
