// The download as a user runs it, under Wine: the program alone in a Downloads folder, beside DLLs
// planted there under the names of the ones it loads, joins a session with a code against the
// protocol test server; the technician's WebRTC screen share unpacks the runtime the program
// carries into a fresh %LOCALAPPDATA%, and an aiortc viewer (webrtc_viewer.py, with the program
// inside a network namespace of the test's own: tests/screen/webrtc-wine-netns) receives the
// screen's first tile over it; a second start of the program offers again from the runtime
// already there, unpacking nothing. No planted DLL is ever loaded. Wine's powershell.exe agrees
// to every window (terms, consent) without showing one.
//
// Prints one "measured:" line: screen start to offer, first share (unpacking) and second, and
// to the viewer's first tile.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fsutil.h"
#include "platform/process.h"
#include "proto/messages.h"
#include "provider/server.h"
#include "screen/viewer_link.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path besideTest(const char* rel) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / base::PathFromUTF8(rel)).lexically_normal();
}

class AgentShareWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
      GTEST_SKIP() << "needs Wine's powershell.exe, which agrees to every window";
    home_ = fs::temp_directory_path() / "zelk-agent-share";
    fs::remove_all(home_);
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(home_ / "markers");
    for (const auto& dll : fs::directory_iterator(besideTest(ZELK_PLANTED_RELDIR)))
      fs::copy_file(dll.path(), home_ / "Downloads" / dll.path().filename());
    agent_ = home_ / "Downloads" / "support-share.exe";
    fs::copy_file(besideTest(ZELK_AGENT_RELPATH), agent_);
    // Wine prefers its own DLLs; Windows would search the program's folder first.
    std::wstring key = L"Software\\Wine\\AppDefaults\\support-share.exe\\DllOverrides";
    for (const wchar_t* dll : {L"crypt32", L"iphlpapi", L"zelk-webrtc"}) {
      const wchar_t order[] = L"native,builtin";
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), dll, REG_SZ, order, sizeof order), ERROR_SUCCESS);
    }
    auto s = provider::Server::Start({});
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(*s);
    server_->OnRequest([](const provider::HTTPRequest& r) {
      if (r.Target == "/agent/v1/terms") return provider::JSONResponse(200, R"({"text":"Be kind.","version":"v3"})");
      return provider::HTTPResponse{};
    });
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\support-share.exe");
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // One start of the download: joins, is approved, shares; the time from the screen start to
  // the offer. With a viewer, the share goes on to the viewer's first tile (toTile: its time).
  // Ends the session and the program.
  Clock::duration Share(testing::ViewerLink* viewer = nullptr, Clock::duration* toTile = nullptr) {
    platform::ProcessSpec launch;
    launch.program = base::PathToUTF8(agent_);
    launch.args = {"-code", "123456", "-server", server_->URL(), "-pin", server_->Pin()};
    launch.dir = base::PathToUTF8(home_ / "Downloads");
    launch.env = {{"APPDATA", base::PathToUTF8(home_ / "appdata")},
                  {"LOCALAPPDATA", base::PathToUTF8(home_ / "local")},
                  {"ZELK_PLANTED_MARKERS", base::PathToUTF8(home_ / "markers")}};
    launch.stdout_mode = launch.stderr_mode = platform::Stdio::kNull;
    auto p = platform::Process::Start(launch);
    if (!p.ok()) {
      ADD_FAILURE() << p.err().Text();
      return {};
    }
    struct ender {
      platform::Process& p;
      ~ender() {
        if (!p.WaitExitFor(30s)) (void)p.KillTree();
      }
    } end{**p};
    auto conn = server_->NextConn(90s);
    if (!conn) {
      ADD_FAILURE() << "the agent did not connect";
      return {};
    }
    proto::SessionRequest req;
    req.SessionID = conn->SID();
    req.TechName = "Tess";
    EXPECT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
    auto consent = conn->NextOfType(proto::kTypeSessionConsent, 60s);
    if (!consent) {
      ADD_FAILURE() << "no consent";
      return {};
    }
    proto::ScreenStart start;
    start.ViewerID = "v1";
    start.Mode = "view";
    start.TechName = "Tess";
    start.Transport = "webrtc";
    const auto t0 = Clock::now();
    EXPECT_TRUE(conn->SendTech(proto::kTypeScreenStart, start).ok());
    auto offer = conn->NextWhere(
        [](const provider::Received& r) {
          return r.Decoded() && (r.Env.Type == proto::kTypeWebRTCOffer || r.Env.Type == proto::kTypeScreenStop);
        },
        90s);
    const auto took = Clock::now() - t0;
    EXPECT_TRUE(offer && offer->Env.Type == proto::kTypeWebRTCOffer) << (offer ? offer->Raw : "no answer");
    if (viewer && offer && offer->Env.Type == proto::kTypeWebRTCOffer) connectViewer(*conn, *offer, *viewer, t0, toTile);
    (void)conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"});
    return took;
  }

  // The technician's side of the signalling, passed between the agent and the viewer as the
  // server would, until the viewer has its first tile.
  void connectViewer(provider::AgentConn& conn, const provider::Received& offer, testing::ViewerLink& viewer,
                     Clock::time_point t0, Clock::duration* toTile) {
    auto toViewer = [&](const provider::Received& r) {
      auto sig = r.Payload<proto::WebRTCSignal>();
      if (!sig.ok()) return;
      testing::ViewerMsg m;
      m.Type = r.Env.Type;
      m.SDP = sig->SDP;
      m.Candidate = sig->Candidate;
      viewer.Send(m);
    };
    toViewer(offer);
    std::atomic<bool> done{false};
    std::thread candidates([&] {
      while (!done) {
        auto c = conn.NextWhere([](const provider::Received& r) { return r.Decoded() && r.Env.Type == proto::kTypeICECandidate; },
                                200ms);
        if (c) toViewer(*c);
      }
    });
    for (;;) {
      auto m = viewer.Next("", 60s);
      if (!m || m->Type == "error") {
        ADD_FAILURE() << "viewer: " << (m ? m->Error : "no answer");
        break;
      }
      if (m->Type == "ice_candidate" || m->Type == "webrtc_answer") {
        proto::WebRTCSignal sig;
        sig.ViewerID = "v1";
        sig.SDP = m->SDP;
        sig.Candidate = m->Candidate;
        EXPECT_TRUE(conn.SendTech(m->Type == "webrtc_answer" ? proto::kTypeWebRTCAnswer : proto::kTypeICECandidate, sig).ok());
      } else if (m->Type == "tile") {
        EXPECT_EQ(m->Label, "screen");
        EXPECT_GT(m->W, 0);
        if (toTile) *toTile = Clock::now() - t0;
        break;
      }
    }
    done = true;
    candidates.join();
  }

  fs::path home_, agent_;
  std::unique_ptr<provider::Server> server_;
};

TEST_F(AgentShareWin, TheDownloadAloneSharesItsScreenAndLoadsNothingPlanted) {
  testing::ViewerLink viewer;
  if (std::string why = viewer.Connect(); !why.empty()) GTEST_SKIP() << why;
  Clock::duration tile{};
  const auto first = Share(&viewer, &tile);
  const fs::path runtime = home_ / "local" / "zelk" / "runtime";
  ASSERT_TRUE(fs::exists(runtime)) << "no runtime unpacked";
  fs::path module;
  for (const auto& d : fs::directory_iterator(runtime)) module = d.path() / "zelk-webrtc.dll";
  ASSERT_TRUE(fs::exists(module));
  const auto stamp = fs::last_write_time(module);

  const auto second = Share();
  EXPECT_EQ(fs::last_write_time(module), stamp) << "the second start unpacked the runtime again";
  EXPECT_TRUE(fs::is_empty(home_ / "markers")) << "a DLL planted in Downloads was loaded";
  auto ms = [](Clock::duration d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  std::printf("measured: screen start to offer, first share (runtime unpacked) %lld ms, second start %lld ms; "
              "to the viewer's first tile %lld ms\n",
              ms(first), ms(second), ms(tile));
}

}  // namespace
}  // namespace zelk
