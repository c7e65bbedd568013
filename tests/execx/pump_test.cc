#include "execx/pump.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"

namespace zelk::execx {
namespace {

std::vector<std::string> Pieces(const std::vector<std::string>& reads) {
  std::vector<std::string> out;
  OutputPump pump([&](std::string_view p) { out.emplace_back(p); });
  for (const auto& r : reads) pump.Feed(r);
  pump.Finish();
  return out;
}

const std::string kFFFD = "\xef\xbf\xbd";
const std::string kEuro = "\xe2\x82\xac";

TEST(OutputPump, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> reads, want;
  } cases[] = {
      {"plain text in one piece", {"hello"}, {"hello"}},
      {"three-byte character split after two bytes", {"ab\xe2\x82", "\xac" "cd"}, {"ab", kEuro + "cd"}},
      {"split after the first byte", {"ab\xe2", "\x82\xac"}, {"ab", kEuro}},
      {"four-byte character over three reads", {"x\xf0\x9f", "\x98", "\x80!"}, {"x", "\xf0\x9f\x98\x80!"}},
      {"a read holding only the start of a character", {"\xe2\x82", "\xac"}, {kEuro}},
      {"invalid byte, the rest carried to the last piece", {"a\xff" "b"}, {"a", kFFFD + "b"}},
      {"last piece: a run of invalid bytes is one U+FFFD", {"ok\xff\xfe"}, {"ok", kFFFD}},
      {"inner piece: each invalid byte is one U+FFFD",
       {"\xff\xfe" "abcdefghijkl"},
       {kFFFD + kFFFD + "abcdefgh", "ijkl"}},
      {"four bytes carried, never through a readable character",
       {"\xff" "ab" "\xe2\x82\xac" "xy"},
       {kFFFD + "ab" + kEuro, "xy"}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pieces(c.reads), c.want) << c.name;
}

TEST(CutPoint, CarriesAtMostFourBytes) {
  EXPECT_EQ(CutPoint("abc"), 3u);
  EXPECT_EQ(CutPoint("abc\xe2"), 3u);
  EXPECT_EQ(CutPoint("\xff\xff\xff\xff\xff\xff"), 2u);
  EXPECT_EQ(CutPoint("\xff\xff"), 2u);
}

// Valid text cut at random places arrives unchanged, in pieces that are each
// valid UTF-8; random bytes always give valid pieces.
TEST(OutputPump, RandomSplits) {
  std::mt19937 rng(7);
  const std::vector<std::string> chars = {"a", "\xc3\xa9", kEuro, "\xf0\x9f\x98\x80", "\n"};
  for (int round = 0; round < 200; round++) {
    std::string text;
    for (int i = 0; i < 300; i++) text += chars[rng() % chars.size()];
    std::string got;
    OutputPump pump([&](std::string_view p) {
      EXPECT_TRUE(base::ValidUTF8(p));
      got += p;
    });
    for (size_t at = 0; at < text.size();) {
      size_t n = 1 + rng() % 9;
      pump.Feed(std::string_view(text).substr(at, n));
      at += n;
    }
    pump.Finish();
    ASSERT_EQ(got, text);

    std::string noise;
    for (int i = 0; i < 200; i++) noise += static_cast<char>(rng());
    OutputPump check([&](std::string_view p) { EXPECT_TRUE(base::ValidUTF8(p)); });
    for (size_t at = 0; at < noise.size(); at += 7) check.Feed(std::string_view(noise).substr(at, 7));
    check.Finish();
  }
}

}  // namespace
}  // namespace zelk::execx
