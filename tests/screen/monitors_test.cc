#include "screen/monitors.h"

#include <gtest/gtest.h>

namespace zelk::screen {
namespace {

TEST(Monitors, PickFallsBackToThePrimaryOne) {
  const std::vector<Monitor> two = {{.ID = "a", .Name = "A", .W = 10, .H = 10}, {.ID = "b", .Name = "B", .W = 20, .H = 20, .Primary = true}};
  const std::vector<Monitor> unmarked = {{.ID = "a", .Name = "A", .W = 10, .H = 10}, {.ID = "b", .Name = "B", .W = 20, .H = 20}};
  struct Case {
    const std::vector<Monitor>* list;
    std::string id, want;
  } cases[] = {
      {&two, "a", "a"}, {&two, "b", "b"}, {&two, "", "b"}, {&two, "gone", "b"},
      {&unmarked, "", "a"}, {&unmarked, "b", "b"},
  };
  for (const Case& c : cases) {
    const Monitor* m = PickMonitor(*c.list, c.id);
    ASSERT_TRUE(m) << c.id;
    EXPECT_EQ(m->ID, c.want) << c.id;
  }
  EXPECT_EQ(PickMonitor({}, "a"), nullptr);
}

}  // namespace
}  // namespace zelk::screen
