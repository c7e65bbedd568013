#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "identity/identity.h"

namespace zelk::identity {
namespace {

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Dir, FollowsAppDataThenXdgThenHome) {
  struct Case {
    const char *appdata, *xdg, *home, *want;
  } cases[] = {
      {"/data/roaming", "/x", "/h", "/data/roaming/zelk"},
      {"", "/x/config", "/h", "/x/config/zelk"},
      {nullptr, "relative/not/used", "/home/ann", "/home/ann/.config/zelk"},
      {nullptr, nullptr, "/home/b\xc3\xa9", "/home/b\xc3\xa9/.config/zelk"},
  };
  for (const auto& c : cases) {
    Env a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto d = Dir();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, c.want);
  }
}

}  // namespace
}  // namespace zelk::identity
