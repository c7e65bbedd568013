#include "identity/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/fsutil.h"

namespace zelk::identity {
namespace {

namespace fs = std::filesystem;

// RFC 8032, test 1: a known seed and the public key it must give.
const char kSeedB64[] = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelk-identity-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Dir() const { return base::PathToUTF8(dir_); }
  void Put(const std::string& content) {
    fs::create_directories(dir_);
    ASSERT_FALSE(base::WriteFileAtomic(dir_ / "agent.key", content));
  }
  fs::path dir_;
};

TEST_F(KeyFile, FirstStartWritesSeedLaterStartsReuseIt) {
  auto first = LoadOrCreate(base::PathToUTF8(dir_ / "nested" / "zelk"));
  ASSERT_TRUE(first.ok()) << first.err().Text();
  ASSERT_EQ(first->size(), 64u);
  auto text = base::ReadFile(dir_ / "nested" / "zelk" / "agent.key");
  ASSERT_TRUE(text.ok());
  ASSERT_EQ(text->size(), 45u);
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(*base::Base64Decode(text->substr(0, 44)), first->substr(0, 32));
  auto again = LoadOrCreate(base::PathToUTF8(dir_ / "nested" / "zelk"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(*base::ReadFile(dir_ / "nested" / "zelk" / "agent.key"), *text);
}

TEST_F(KeyFile, StoredSeedGivesItsPublicKey) {
  for (std::string content : {std::string(kSeedB64) + "\n", std::string(kSeedB64) + "\r\n",
                              "  " + std::string(kSeedB64) + " \t\n", std::string(kSeedB64)}) {
    Put(content);
    auto key = LoadOrCreate(Dir());
    ASSERT_TRUE(key.ok()) << key.err().Text();
    EXPECT_EQ(Hex(key->substr(32)), kPublicHex);
    EXPECT_EQ(key->substr(0, 32), *base::Base64Decode(kSeedB64));
  }
}

TEST_F(KeyFile, DamagedKeyIsRefusedAndKept) {
  std::string whole_key = base::Base64Encode(std::string(64, 'k'));
  std::string url_safe = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
  std::string unpadded = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
  for (const std::string& content : {whole_key + "\n", url_safe + "\n", unpadded + "\n", std::string("\n"),
                                     std::string("not base64 at all\n")}) {
    Put(content);
    auto key = LoadOrCreate(Dir());
    ASSERT_FALSE(key.ok()) << content;
    EXPECT_TRUE(Is(key.err(), ErrCorruptKey));
    EXPECT_EQ(key.err().Text(), "identity: corrupt agent.key");
    EXPECT_EQ(*base::ReadFile(dir_ / "agent.key"), content);
  }
}

TEST_F(KeyFile, OtherReadErrorsPassUnchanged) {
  fs::create_directories(dir_ / "agent.key");  // a folder where the file should be
  auto key = LoadOrCreate(Dir());
  ASSERT_FALSE(key.ok());
  EXPECT_FALSE(Is(key.err(), ErrCorruptKey));
  EXPECT_NE(key.err().Text().find("agent.key"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "agent.key"));
}

TEST_F(KeyFile, SimultaneousFirstStartsAgreeOnOneKey) {
  std::vector<std::string> keys(8);
  {
    std::vector<std::jthread> starts;
    for (auto& k : keys)
      starts.emplace_back([&k, this] {
        auto r = LoadOrCreate(Dir());
        if (r.ok()) k = *r;
      });
  }
  for (const auto& k : keys) {
    ASSERT_EQ(k.size(), 64u);
    EXPECT_EQ(k, keys[0]);
  }
  EXPECT_EQ(base::ReadFile(dir_ / "agent.key")->size(), 45u);
}

}  // namespace
}  // namespace zelk::identity
