#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fsutil.h"

namespace zelk::app {
namespace {

namespace fs = std::filesystem;

TEST(OpenLog, AppendsJsonLinesToAgentLog) {
  fs::path dir = fs::temp_directory_path() / "zelk-openlog-test" / "zelk";
  fs::remove_all(dir.parent_path());
  {
    base::Logger log = openLog(base::PathToUTF8(dir));
    log.Info("first", {{"n", 1}});
    base::DefaultLogger().Warn("second");
  }
  openLog(base::PathToUTF8(dir)).Info("third");
  base::SetDefaultLogger(base::Logger());
  auto text = base::ReadFile(dir / "agent.log");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"level\":\"INFO\",\"msg\":\"first\",\"n\":1}\n"), std::string::npos);
  EXPECT_NE(text->find("\"level\":\"WARN\",\"msg\":\"second\"}\n"), std::string::npos);
  EXPECT_NE(text->find("\"msg\":\"third\"}\n"), std::string::npos);
  EXPECT_EQ(fs::status(dir / "agent.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(dir.parent_path());
}

TEST(DataDir, OverrideWins) { EXPECT_EQ(dataDir("/some/where"), "/some/where"); }

}  // namespace
}  // namespace zelk::app
