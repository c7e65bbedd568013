#include "app/clipboard_option.h"

#include <gtest/gtest.h>

#include "app/flow_ui.h"
#include "base/fsutil.h"
#include "base/temp_dir.h"

namespace zelk::app {
namespace {

// The option's title, state and handler as the tray got them.
class OptionUI : public testing::FlowUI {
 public:
  std::string title;
  bool on = false;
  std::function<base::Error(bool)> toggle;
  void AddOption(const std::string& t, bool o, std::function<base::Error(bool)> h) override {
    title = t;
    on = o;
    toggle = std::move(h);
  }
};

class ShareClipboardTest : public base::TempDir {};

TEST_F(ShareClipboardTest, OnByDefaultAndRememberedInTheDataFolder) {
  ASSERT_FALSE(base::MkdirAll(dir_));
  const std::string dir = base::PathToUTF8(dir_);
  OptionUI u;
  addShareClipboard(u, dir, client::Client::New());
  EXPECT_EQ(u.title, "Share clipboard");
  EXPECT_TRUE(u.on);
  ASSERT_TRUE(u.toggle);
  ASSERT_FALSE(u.toggle(false));
  EXPECT_EQ(*base::ReadFile(dir_ / "clipboard.json"), R"({"share":false})");

  // The next run, and the next session, start where the user left it.
  OptionUI next;
  addShareClipboard(next, dir, client::Client::New());
  EXPECT_FALSE(next.on);
  ASSERT_FALSE(next.toggle(true));
  EXPECT_TRUE(loadShareClipboard(dir));

  // A file that does not read is the default; a folder that cannot be written refuses the click.
  ASSERT_FALSE(base::WriteFileAtomic(dir_ / "clipboard.json", "{not json"));
  EXPECT_TRUE(loadShareClipboard(dir));
  OptionUI broken;
  addShareClipboard(broken, base::PathToUTF8(dir_ / "missing" / "folder"), client::Client::New());
  EXPECT_TRUE(broken.toggle(false));
}

}  // namespace
}  // namespace zelk::app
