// The real program killed outright (SIGKILL) in the middle of an upload cannot
// remove the upload's temporary file; its next start does, and nothing else.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "agent_rig_posix.h"
#include "buildinfo/buildinfo.h"
#include "provider/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::Eventually;

TEST(UploadSweep, NextStartRemovesAKilledAgentsUploadTempFile) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  testing::AgentRig rig("upload-sweep");
  fs::path dest = rig.home / "uploads";
  fs::create_directories(dest);
  // Files that look alike but no record names, and the user's own, stay.
  const std::vector<fs::path> kept = {dest / ".zelk-upload-12345", dest / ".zelk-upload-x", dest / "notes.txt"};
  for (const auto& p : kept) std::ofstream(p) << "mine";

  auto conn = rig.Approved();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->SendTech(proto::kTypeFilePut, proto::FilePut{9, (dest / "big.bin").string(), 1 << 20, false}).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeFileAck, 20s));
  fs::path temp;
  for (const auto& e : fs::directory_iterator(dest)) {
    if (std::find(kept.begin(), kept.end(), e.path()) == kept.end()) temp = e.path();
  }
  ASSERT_EQ(temp.filename().string().rfind(".zelk-upload-", 0), 0u) << temp;

  ASSERT_EQ(kill(rig.pid, SIGKILL), 0);
  EXPECT_EQ(testing::WaitAgent(rig.pid, 20s), 128 + SIGKILL);
  rig.pid = -1;
  ASSERT_TRUE(fs::exists(temp));  // nobody could remove it

  rig.Start({"-code", "123456"});
  EXPECT_TRUE(Eventually([&] { return !fs::exists(temp); }, 30s)) << rig.AgentLog();
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(dest / "big.bin"));
  EXPECT_NE(rig.AgentLog().find("removed an unfinished upload's temporary file"), std::string::npos);
}

}  // namespace
}  // namespace zelk
