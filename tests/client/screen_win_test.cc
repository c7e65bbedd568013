// Screen sharing through the client on Windows (Wine on its own X server in the
// tests): the relay's input reaches the system's pointer and buttons (the key
// records are checked in the injector's own tests), and a WebRTC start unpacks the
// runtime the program carries and offers.
#include <gtest/gtest.h>

#include "client/screen_fixture.h"

// Last: windows.h defines macros that clash with names above.
#include <windows.h>

namespace zelk::client {
namespace {

using namespace zelk::client::testing;

class ScreenWinTest : public ScreenFixture {
 protected:
  static POINT Cursor() {
    POINT p{-1, -1};
    GetCursorPos(&p);
    return p;
  }
  // Polls until cond holds or the time is up.
  template <class F>
  static bool Eventually(F cond, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  static bool Down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }
};

TEST_F(ScreenWinTest, OnlyAControlSessionMovesThePointerAndPressesButtons) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_GT(w, 0);
  StartClient();
  StartScreen(Request("v1"));
  ASSERT_TRUE(NextBatch().complete);
  ASSERT_TRUE(SetCursorPos(10, 10));
  SendInput("v1", R"({"t":"m","x":0.5,"y":0.25})");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Cursor().x, 10) << "a view session moved the pointer";

  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  ASSERT_TRUE(ui.WaitFor([&] { return !ui.screens.empty() && ui.screens.back().Mode == "control"; }));
  SendInput("v1", R"({"t":"m","x":0.5,"y":0.25})");
  // 0.5 of the screen is 32767 of 65535: the pixel just left of or at the middle.
  EXPECT_TRUE(Eventually([&] {
    POINT p = Cursor();
    return std::abs(p.x - w / 2) <= 1 && std::abs(p.y - h / 4) <= 1;
  })) << "pointer at " << Cursor().x << "," << Cursor().y << " of " << w << "x" << h;

  SendInput("v1", R"({"t":"b","b":2,"d":true})");
  EXPECT_TRUE(Eventually([] { return Down(VK_RBUTTON); })) << "the button did not go down";
  SendInput("v1", R"({"t":"b","b":2})");
  EXPECT_TRUE(Eventually([] { return !Down(VK_RBUTTON); })) << "the button did not come up";
}

#ifdef ZELK_TEST_WEBRTC_MODULE
// This program carries zelk-webrtc.dll and its GStreamer, as the agent does: a WebRTC start is
// answered with an offer, not with the refusal of a build without it.
TEST_F(ScreenWinTest, WebRTCStartOffersWithTheCarriedRuntime) {
  StartClient();
  StartScreen(Request("v1", "view", ""));
  auto offer = conn->NextWhere(
      [](const provider::Received& r) {
        return r.Decoded() && (r.Env.Type == proto::kTypeWebRTCOffer || r.Env.Type == proto::kTypeScreenStop);
      },
      60s);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->Env.Type, proto::kTypeWebRTCOffer) << offer->Raw;
  auto sig = offer->Payload<proto::WebRTCSignal>();
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->ViewerID, "v1");
  EXPECT_NE(sig->SDP.find("m=application"), std::string::npos) << sig->SDP;
  ASSERT_TRUE(ui.WaitScreens(1));
  EXPECT_TRUE(ui.Screens()[0].Active);
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Reason, "stopped by technician");
}
#endif

}  // namespace
}  // namespace zelk::client
