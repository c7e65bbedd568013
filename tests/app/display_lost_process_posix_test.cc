// The X server goes away under the real program (it ended, or the session was
// logged out), with and without a screen share: Xlib's and GDK's own handlers
// would end the process at once, with nothing logged. The agent logs "display
// connection lost", stops the share with that reason for the technician, and
// ends in order with the resume marker left for a restart.
#include <gtest/gtest.h>

#include "agent_rig_posix.h"
#include "buildinfo/buildinfo.h"
#include "screen/xvfb.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

class DisplayLost : public ::testing::TestWithParam<bool> {};

TEST_P(DisplayLost, EndsTheAgentInOrder) {
  if (!buildinfo::DevBuild()) GTEST_SKIP() << "needs -server/-pin";
  const bool sharing = GetParam();
  auto x = std::make_unique<screen::testing::Xvfb>("800x600x24");
  ASSERT_TRUE(x->ok());
  testing::AgentRig rig(sharing ? "display-lost-sharing" : "display-lost");
  rig.env.push_back("DISPLAY=" + x->display());
  // No session bus started for this display: its launcher would stop the agent with SIGTERM
  // when the display goes, and the loss of the display is what this test is about.
  rig.env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  auto conn = rig.Approved();
  ASSERT_TRUE(conn);
  auto marker = rig.data / "resume.json";
  ASSERT_TRUE(testutil::Eventually([&] { return testutil::ReadAll(marker).find(conn->SID()) != std::string::npos; }));
  if (sharing) {
    proto::ScreenStart s;
    s.ViewerID = "v1";
    s.Mode = "control";
    s.Transport = "relay";
    ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStart, s).ok());
    ASSERT_TRUE(conn->NextWhere([](const provider::Received& r) { return r.Binary; }, 20s)) << rig.AgentLog();
  }
  std::string before = testutil::ReadAll(marker);

  x.reset();  // the X server ends
  EXPECT_EQ(testing::WaitAgent(rig.pid, 30s), 0) << rig.Output() << rig.AgentLog();
  rig.pid = -1;
  EXPECT_NE(rig.AgentLog().find(R"("level":"ERROR","msg":"display connection lost")"), std::string::npos)
      << rig.AgentLog();
  if (sharing) {
    EXPECT_NE(rig.AgentLog().find(R"("msg":"screen sharing ended","reason":"display connection lost")"),
              std::string::npos)
        << rig.AgentLog();
    auto stop = conn->NextOfType(proto::kTypeScreenStop, 10s);
    ASSERT_TRUE(stop) << "the technician was not told the share stopped\n" << rig.AgentLog();
    EXPECT_EQ(stop->Payload<proto::ScreenStop>()->Reason, "display connection lost");
  }
  // Closed in order: the server's read ends with the agent's close message only once
  // its TLS shutdown has the agent's close_notify; an aborted socket leaves no code.
  ASSERT_TRUE(conn->WaitClosed(10s));
  EXPECT_EQ(conn->CloseCode(), 1001) << rig.AgentLog();
  EXPECT_EQ(testutil::ReadAll(marker), before) << "the resume marker was not left as a restart needs it\n"
                                               << rig.AgentLog();
}

INSTANTIATE_TEST_SUITE_P(Share, DisplayLost, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "sharing" : "idle"; });

}  // namespace
}  // namespace zelk
