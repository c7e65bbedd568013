#include <gtest/gtest.h>

#include "ui/chat_window.h"

namespace zelk::ui {
namespace {

TEST(LineSplitterTest, LinesAndLimits) {
  lineSplitter s(8);
  std::string l;
  s.Feed("ab\r\ncd");
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l, "ab");
  EXPECT_FALSE(s.Next(&l));
  s.Feed("e\n\n12345678\n");
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l, "cde");
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l, "");
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l, "12345678");
  s.Feed("123456789");
  EXPECT_FALSE(s.Next(&l));
  EXPECT_TRUE(s.TooLong());
  s.Feed("\nok\n");
  EXPECT_FALSE(s.Next(&l)) << "stopped for good";
}

TEST(LineSplitterTest, WindowLines) {
  auto m = parseWindowLine(R"({"t":"send","body":"x","extra":[1]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->t, "send");
  EXPECT_EQ(m->body, "x");
  EXPECT_FALSE(parseWindowLine("\"send\""));
  EXPECT_FALSE(parseWindowLine("{\"t\":"));
  EXPECT_FALSE(parseWindowLine("{\"t\":1}"));
  EXPECT_FALSE(parseWindowLine(""));
  auto w = parseWindowLine(R"({"t":"window","handle":"1311522"})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->t, "window");
  EXPECT_EQ(w->handle, "1311522");
}

}  // namespace
}  // namespace zelk::ui
