#include "proto/frame.h"

#include <gtest/gtest.h>

namespace zelk::proto {
namespace {

TEST(Frame, EncodesBigEndianHeader) {
  auto f = EncodeFrame(0x01020304u, 0x05060708090a0b0cull, 0x0d0e0f10u, "xy");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10xy", 18));
}

TEST(Frame, RoundTrip) {
  std::string data(kMaxChunkSize, 'd');
  auto f = EncodeFrame(4294967295u, 18446744073709551615ull, 3, data);
  ASSERT_TRUE(f.ok());
  auto d = DecodeFrame(*f);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Short, 4294967295u);
  EXPECT_EQ(d->TransferID, 18446744073709551615ull);
  EXPECT_EQ(d->Index, 3u);
  EXPECT_EQ(d->Data, data);
}

TEST(Frame, SizeLimits) {
  struct Case {
    size_t size;
    bool frame;
  } cases[] = {{0, false}, {15, false}, {16, true}, {17, true}, {16 + 65536, true}, {16 + 65537, false}};
  for (const auto& c : cases) {
    auto d = DecodeFrame(std::string(c.size, '\0'));
    EXPECT_EQ(d.ok(), c.frame) << c.size;
    if (d.ok()) {
      EXPECT_EQ(d->Data.size(), c.size - 16);
    }
  }
  EXPECT_FALSE(EncodeFrame(1, 2, 3, std::string(kMaxChunkSize + 1, 'x')).ok());
  EXPECT_EQ(EncodeFrame(1, 2, 3, "")->size(), 16u);
}

// A frame built into a kept buffer: the same bytes after what the buffer holds, and
// nothing added when the chunk is too long.
TEST(Frame, AppendsToABuffer) {
  std::string out = "kept";
  ASSERT_FALSE(AppendFrame(out, 0x01020304u, 0x05060708090a0b0cull, 0x0d0e0f10u, "xy"));
  EXPECT_EQ(out, std::string("kept\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10xy", 22));
  base::Error err = AppendFrame(out, 1, 2, 3, std::string(kMaxChunkSize + 1, 'x'));
  EXPECT_EQ(err.Text(), "chunk of 65537 bytes exceeds 65536");
  EXPECT_EQ(out.size(), 22u);
}

}  // namespace
}  // namespace zelk::proto
