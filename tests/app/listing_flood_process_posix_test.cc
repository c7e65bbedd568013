// A flood of folder listings against the real program: 1,000 "file_list"
// messages back to back for a folder of 5,000 entries (a Windows System32 is that
// size). Each is answered, with the listing or with a clear refusal; the agent's
// memory stays bounded while they are served and goes back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "agent_rig_posix.h"
#include "buildinfo/buildinfo.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A figure of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
double StatusMiB(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024;
  }
  return -1;
}

TEST(ListingFlood, ThousandListingsOfAFullFolderStayBoundedAndAreAllAnswered) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  testing::AgentRig rig("listing-flood");
  fs::path folder = rig.home / "system32";
  fs::create_directories(folder);
  for (int i = 0; i < 5000; i++) {
    std::ofstream(folder / ("a-file-with-a-name-as-long-as-many-are-" + std::to_string(100000 + i) + ".dll"));
  }
  auto conn = rig.Approved();
  ASSERT_TRUE(conn);
  double idle = StatusMiB(rig.pid, "VmRSS");

  std::vector<uint64_t> ids;
  for (int i = 0; i < 1000; i++) {
    auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{folder.string()});
    ASSERT_TRUE(id.ok()) << id.err().Text();
    ids.push_back(*id);
  }
  std::map<std::string, int> outcomes;
  for (uint64_t id : ids) {
    auto r = conn->NextReplyTo(id, 60s);
    ASSERT_TRUE(r) << "no answer to listing " << id << "\n" << rig.AgentLog();
    auto listed = r->Payload<proto::FileListResult>();
    ASSERT_TRUE(listed.ok());
    if (listed->Error.empty()) {
      EXPECT_EQ(listed->Entries.size(), 5000u);
      outcomes["listed"]++;
    } else {
      EXPECT_EQ(listed->Error, "too many folder listings and inventories asked for at once; try again shortly");
      EXPECT_TRUE(listed->Entries.empty());
      outcomes["refused"]++;
    }
  }
  double peak = StatusMiB(rig.pid, "VmHWM");
  // Given back: the memory of the answers does not stay with the process.
  double after = StatusMiB(rig.pid, "VmRSS");
  std::printf("listings: %d listed, %d refused; agent memory idle %.0f MiB, peak %.0f MiB, after %.0f MiB\n",
              outcomes["listed"], outcomes["refused"], idle, peak, after);
  EXPECT_GE(outcomes["listed"], static_cast<int>(4 + 64));  // the running ones and the waiting ones at least
  EXPECT_LT(peak, 200);
  EXPECT_LT(after, idle + 40);

  // Served as before once the flood has passed.
  auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{folder.string()});
  ASSERT_TRUE(id.ok());
  auto r = conn->NextReplyTo(*id, 30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Payload<proto::FileListResult>()->Entries.size(), 5000u);
}

}  // namespace
}  // namespace zelk
