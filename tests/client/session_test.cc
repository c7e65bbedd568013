// The session client against a real TLS WebSocket server that plays the provider.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <future>
#include <thread>

#include "base/fsutil.h"
#include "client/client.h"
#include "files/upload.h"
#include "provider/hello.h"
#include "provider/messages.h"
#include "provider/server.h"
#include "proto/signing.h"
#include "client/fakes.h"
#include "client/test_client.h"

namespace zelk::client {
namespace {

using namespace std::chrono_literals;
using namespace zelk::client::testing;
using provider::Msg;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = provider::Server::Start();
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server = std::move(*s);
    c = NewTestClient(*server, &ui, logs, handlers);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    run_ctx = ctx;
    cancel_run = cancel;
  }
  void TearDown() override {
    cancel_run();
    if (runner.joinable()) runner.join();
    c.reset();
    server->Stop();
  }

  void Start(std::string code = "") {
    runner = std::jthread([this, code] { result = c->Run(run_ctx, code); done = true; });
  }
  bool Finish(std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    if (done) runner.join();
    return done;
  }
  std::shared_ptr<provider::AgentConn> Conn(std::chrono::milliseconds timeout = 10s) {
    auto conn = server->NextConn(timeout);
    EXPECT_TRUE(conn) << "no connection";
    return conn;
  }
  // Connects, answers with a session and grants consent, returning the connection.
  std::shared_ptr<provider::AgentConn> Approved() {
    Start("123456");
    auto conn = Conn();
    if (!conn) return nullptr;
    proto::SessionRequest r;
    r.SessionID = conn->SID();
    r.TechName = "Tess";
    EXPECT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
    EXPECT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 10s));
    return conn;
  }

  std::unique_ptr<provider::Server> server;
  std::shared_ptr<Client> c;
  FakeUI ui;
  std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
  std::shared_ptr<CaptureSink> logs = std::make_shared<CaptureSink>();
  base::Context run_ctx;
  std::function<void()> cancel_run = [] {};
  std::jthread runner;
  base::Error result;
  std::atomic<bool> done = false;
};

TEST_F(Session, HelloIsSignedAndCarriesTheComputer) {
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->HasHello());
  EXPECT_TRUE(conn->SignatureValid());
  const proto::Hello& h = conn->Hello();
  EXPECT_EQ(h.ProtocolVersion, 1);
  EXPECT_EQ(h.AgentVersion, "abc1234");
  EXPECT_EQ(h.OSVersion, "Test OS 1");
  EXPECT_EQ(h.Hostname, "PC1");
  EXPECT_EQ(h.Mode, "attended");
  EXPECT_EQ(h.Arch, "amd64");
  EXPECT_EQ(h.Code, "123456");
  EXPECT_FALSE(h.Request);
  EXPECT_EQ(h.PublicKey, *proto::PublicKeyBase64(c->Key));
  EXPECT_EQ(conn->Target(), "/agent/v1/ws");
  EXPECT_TRUE(ui.WaitState("awaiting_consent", ""));
  EXPECT_EQ(ui.states.front().state, "connecting");
}

TEST_F(Session, ServerPathPrefixIsKept) {
  c->ServerURL = server->URL() + "/help/";
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Target(), "/help/agent/v1/ws");
}

TEST_F(Session, HelpRequestQueuesAndRejoinsWithItsTicket) {
  proto::Intake req;
  req.Name = "Ann";
  req.Type = "Printer";
  req.AccountToken = "tok";
  c->Request = req;
  std::vector<std::string> queued;
  std::mutex qmu;
  c->OnQueued = [&](const std::string& id) {
    std::lock_guard lk(qmu);
    queued.push_back(id);
  };
  Start();
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Hello().Request);
  EXPECT_EQ(conn->Hello().Request->Name, "Ann");
  EXPECT_TRUE(conn->Hello().Code.empty());
  EXPECT_TRUE(conn->Hello().ResumeSID.empty());
  EXPECT_TRUE(ui.WaitState("queued", ""));

  for (int pos : {3, 2}) {
    proto::RequestQueued q{"R1", pos};
    ASSERT_TRUE(conn->Send(Msg(proto::kTypeRequestQueued, "", q)).ok());
  }
  ASSERT_TRUE(ui.WaitState("queued", "2"));
  EXPECT_TRUE(ui.WaitState("queued", "3"));
  {
    std::lock_guard lk(qmu);
    EXPECT_EQ(queued, std::vector<std::string>{"R1"});  // same ticket twice: reported once
  }
  conn->Drop();
  auto again = Conn();
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Hello().Request);
  EXPECT_EQ(again->Hello().Request->ResumeID, "R1");
  EXPECT_TRUE(again->Hello().ResumeSID.empty());
}

TEST_F(Session, RequestTakenReconnectsAtOnceAsTheSession) {
  proto::Intake req;
  req.Name = "Ann";
  req.Type = "Printer";
  c->Request = req;
  c->InitialMax = 1h;  // any wait would outlast the test
  Start();
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Send(Msg(proto::kTypeRequestTaken, "", proto::RequestTaken{"", "Tess"})).ok());  // ignored
  std::string sid = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
  ASSERT_TRUE(conn->Send(Msg(proto::kTypeRequestTaken, "", proto::RequestTaken{sid, "Tess"})).ok());
  auto next = Conn(5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Hello().ResumeSID, sid);
  EXPECT_TRUE(next->Hello().Code.empty());
  EXPECT_FALSE(next->Hello().Request);
  EXPECT_FALSE(ui.SawState("reconnecting"));
  EXPECT_TRUE(logs->Contains("\"msg\":\"request taken\",\"session\":\"" + sid + "\",\"tech\":\"Tess\""));
}

TEST_F(Session, CodeIsRetriedUntilASessionIsKnown) {
  server->DropConnections(true);
  Start("654321");
  ASSERT_TRUE(ui.WaitSawState("reconnecting"));
  server->DropConnections(false);
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().Code, "654321");
  std::string sid = conn->SID();
  ASSERT_FALSE(sid.empty());
  conn->Drop();
  auto next = Conn();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->Hello().Code.empty());
  EXPECT_EQ(next->Hello().ResumeSID, sid);
}

TEST_F(Session, RejoinOfAnApprovedSessionGoesStraightToActive) {
  std::string sid = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
  for (bool resumed : {true, false}) {
    SCOPED_TRACE(resumed);
    FakeUI fresh_ui;
    c = NewTestClient(*server, &fresh_ui, nullptr, handlers);
    c->JoinSession = sid;
    c->ResumeApproved = true;
    c->ResumeTechName = "Tess Tech";  // from the marker: no question names the technician
    std::promise<std::string> activated;
    c->OnActive = [&](const std::string& s, const std::string& tech) { activated.set_value(s + " " + tech); };
    server->OnHello([&](const proto::Hello& h) -> std::optional<proto::Envelope> {
      proto::HelloOK ok;
      ok.SessionID = h.ResumeSID;
      ok.Resumed = resumed;
      return Msg(proto::kTypeHelloOK, "", ok);
    });
    done = false;
    Start();
    auto conn = Conn();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->Hello().ResumeSID, sid);
    if (resumed) {
      EXPECT_TRUE(fresh_ui.WaitState("active", "Tess Tech"));
      EXPECT_FALSE(fresh_ui.SawState("awaiting_consent"));
      auto got = activated.get_future();
      ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(got.get(), sid + " Tess Tech");
    } else {
      EXPECT_TRUE(fresh_ui.WaitState("awaiting_consent", ""));
    }
    // Approved either way: a technician request is served without a question.
    ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s1", "dir", "", "", 0, ""}).ok());
    EXPECT_TRUE(handlers->WaitCall("exec:s1"));
    c->End();
    ASSERT_TRUE(Finish());
    handlers->With([&] {
      handlers->calls.clear();
      return 0;
    });
  }
}

TEST_F(Session, RequestsBeforeConsentAreDroppedAndLogged) {
  ui.consent = FakeUI::Answer::kAllow;
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"early", "dir", "", "", 0, ""}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileList, proto::FileList{"/"}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeChat, proto::Chat{0, "hi", "", "", ""}).ok());
  ASSERT_TRUE(logs->WaitFor([&] { return logs->lines.size() >= 3; }));
  EXPECT_TRUE(logs->Contains("\"level\":\"WARN\",\"msg\":\"ignoring request before consent\",\"type\":\"exec\""));
  EXPECT_TRUE(logs->Contains("\"msg\":\"ignoring request before consent\",\"type\":\"file_list\""));
  EXPECT_TRUE(logs->Contains("\"msg\":\"ignoring request before consent\",\"type\":\"chat\""));

  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  auto consent = conn->NextOfType(proto::kTypeSessionConsent, 10s);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->Raw.find("\"payload\":{\"approved\":true}") != std::string::npos, true) << consent->Raw;
  EXPECT_TRUE(ui.WaitState("active", "Tess"));

  auto exec_id = conn->SendTech(proto::kTypeExec, proto::Exec{"late", "dir", "", "", 0, ""});
  auto list_id = conn->SendTech(proto::kTypeFileList, proto::FileList{"/tmp"});
  ASSERT_TRUE(conn->SendTech(proto::kTypeChat, proto::Chat{0, "hello", "", "Tess", ""}).ok());
  EXPECT_TRUE(handlers->WaitCall("exec:late"));
  EXPECT_TRUE(handlers->WaitCall("file_list:" + std::to_string(*list_id) + ":/tmp"));
  EXPECT_TRUE(ui.WaitFor([&] { return ui.chats.size() == 1 && ui.chats[0].Body == "hello"; }));
  EXPECT_FALSE(handlers->Has("exec:early"));
  (void)exec_id;
}

TEST_F(Session, LostConnectionClosesTheQuestionWithoutAnswer) {
  ui.consent = FakeUI::Answer::kNever;
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  ASSERT_TRUE(ui.WaitFor([&] { return ui.questionsOpen == 1; }));
  conn->Drop();
  EXPECT_TRUE(ui.WaitFor([&] { return ui.questions.size() == 1 && ui.questionsOpen == 0; }));
  auto next = Conn();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->NextOfType(proto::kTypeSessionConsent, 300ms));
  for (const auto& m : conn->All()) EXPECT_NE(m.Env.Type, proto::kTypeSessionConsent);
  EXPECT_FALSE(ui.SawState("active"));
}

TEST_F(Session, UnattendedApprovesAtOnce) {
  c->Unattended = true;
  std::promise<std::string> activated;
  c->OnActive = [&](const std::string& s, const std::string&) { activated.set_value(s); };
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  auto consent = conn->NextOfType(proto::kTypeSessionConsent, 10s);
  ASSERT_TRUE(consent);
  EXPECT_NE(consent->Raw.find("\"payload\":{\"unattended\":true,\"approved\":true}"), std::string::npos)
      << consent->Raw;
  EXPECT_TRUE(ui.WaitState("active", "Tess"));
  EXPECT_TRUE(ui.questions.empty());
  auto got = activated.get_future();
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(got.get(), conn->SID());
  EXPECT_TRUE(logs->Contains("\"msg\":\"session approved automatically (unattended access)\",\"tech\":\"Tess\""));
}

TEST_F(Session, RefusalWithdrawsConsent) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  ui.With([&] {
    ui.consent = FakeUI::Answer::kRefuse;
    return 0;
  });
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  auto refusal = conn->NextOfType(proto::kTypeSessionConsent, 10s);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->Raw.find("\"payload\":{\"approved\":false}"), std::string::npos);
  EXPECT_TRUE(handlers->WaitCall("screen_stop:consent withdrawn"));
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"after", "dir", "", "", 0, ""}).ok());
  EXPECT_TRUE(logs->WaitFor([&] {
    for (const auto& l : logs->lines)
      if (l.find("ignoring request before consent\",\"type\":\"exec\"") != std::string::npos) return true;
    return false;
  }));
  EXPECT_FALSE(handlers->Has("exec:after"));
}

TEST_F(Session, EndSendsSessionEndThenClosesNormally) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  auto before = std::chrono::steady_clock::now();
  c->End();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);  // End does not wait for the close
  auto end = conn->NextOfType(proto::kTypeSessionEnd, 5s);
  ASSERT_TRUE(end);
  EXPECT_NE(end->Raw.find("\"payload\":{\"reason\":\"client_ended\"}"), std::string::npos);
  ASSERT_TRUE(conn->WaitClosed(10s));
  EXPECT_EQ(conn->CloseCode(), 1000);
  EXPECT_EQ(conn->CloseReason(), "client ended");
  auto gap = *conn->ClosedAt() - end->At;
  EXPECT_GE(gap, 800ms);
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(result) << result.Text();
  EXPECT_EQ(c->EndReason(), "client_ended");
  EXPECT_TRUE(ui.WaitState("ended", "client_ended"));
}

TEST_F(Session, EndWithoutConnectionEndsTheSession) {
  server->DropConnections(true);
  c->InitialMax = 1h;
  Start("123456");
  ASSERT_TRUE(ui.WaitSawState("reconnecting"));
  c->End();
  ASSERT_TRUE(Finish(5s));  // the back-off wait is cut short
  EXPECT_FALSE(result);
  EXPECT_EQ(c->EndReason(), "client_ended");
  server->DropConnections(false);
  EXPECT_EQ(server->ConnCount(), 0);  // the technician never gets the session back
}

TEST_F(Session, ServerEndsTheSession) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->SendTech(proto::kTypeError, proto::Error{"x", "hiccup"}).ok());
  // The server's text under a key of its own: the record's phrase stays its only "msg".
  ASSERT_TRUE(logs->WaitFor([&] {
    for (const auto& l : logs->lines)
      if (l.find("\"msg\":\"server error\",\"code\":\"x\",\"message\":\"hiccup\"}") != std::string::npos) return true;
    return false;
  }));
  EXPECT_FALSE(done);  // an error message does not end the session
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"}).ok());
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(result);
  EXPECT_EQ(c->EndReason(), "tech_ended");
  EXPECT_FALSE(c->Interrupted());
}

TEST_F(Session, SessionEndBeforeConsentWithUnreadablePayload) {
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->SendRaw("{\"type\":\"session_end\",\"payload\":{\"reason\":5}}").ok());
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(result);
  EXPECT_EQ(c->EndReason(), "");
}

TEST_F(Session, RefusalsEndRunWithTheirError) {
  struct Case {
    std::string code;
    base::Error want;
  } cases[] = {{"invalid_code", ErrInvalidCode},
               {"rate_limited", ErrRateLimited},
               {"terms_required", ErrTermsRequired},
               {"account_required", ErrAccountRequired}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.code);
    server->OnHello([&](const proto::Hello&) { return provider::ErrorMessage(cs.code, "no"); });
    FakeUI fresh;
    c = NewTestClient(*server, &fresh, nullptr, nullptr);
    done = false;
    Start("123456");
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(base::Is(result, cs.want)) << result.Text();
    EXPECT_TRUE(fresh.WaitState("ended", cs.want.Text()));
  }
}

TEST_F(Session, SessionNotFoundIsAnInterruptedEnd) {
  server->OnHello([](const proto::Hello&) { return provider::ErrorMessage("session_not_found", "gone"); });
  c->JoinSession = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
  Start();
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(result);
  EXPECT_EQ(c->EndReason(), "session no longer exists");
  EXPECT_TRUE(c->Interrupted());
}

TEST_F(Session, OtherServerErrorsAreRetried) {
  std::atomic<int> hellos = 0;
  server->OnHello([&](const proto::Hello& h) -> std::optional<proto::Envelope> {
    if (hellos++ == 0) return provider::ErrorMessage("busy", "try later");
    return provider::DefaultHelloAnswer(h);
  });
  Start("123456");
  EXPECT_TRUE(logs->WaitFor([&] {
    for (const auto& l : logs->lines)
      if (l.find("\"msg\":\"disconnected; will retry\",\"err\":\"server error busy: try later\"") != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_TRUE(ui.WaitState("awaiting_consent", ""));
}

TEST_F(Session, WrongPinIsRefusedAtOnce) {
  c->Pins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  Start("123456");
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(base::Is(result, ErrPinMismatch));
  EXPECT_EQ(server->ConnCount(), 0);
}

TEST_F(Session, OversizedMessageDropsTheConnection) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  std::string big = "{\"type\":\"chat\",\"payload\":{\"body\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}}";
  (void)conn->SendRaw(big);
  auto next = Conn();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Hello().ResumeSID, conn->SID());
  EXPECT_TRUE(ui.chats.empty());
}

TEST_F(Session, MessageNumbersRunOnAcrossReconnections) {
  auto conn = Approved();  // session_consent was number 1
  ASSERT_TRUE(conn);
  ASSERT_FALSE(c->SendChat("  one  "));
  ASSERT_FALSE(c->SendChat("   "));  // nothing to send
  auto one = conn->NextOfType(proto::kTypeChat, 5s);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Env.ID, 2u);
  EXPECT_NE(one->Raw.find("\"payload\":{\"body\":\"one\"}"), std::string::npos);
  conn->Drop();
  auto next = Conn();
  ASSERT_TRUE(next);
  ASSERT_TRUE(ui.WaitFor([&] { return ui.states.back().state == "awaiting_consent"; }));
  ASSERT_FALSE(c->SendChat("two"));
  auto two = next->NextOfType(proto::kTypeChat, 5s);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Env.ID, 3u);
  EXPECT_EQ(two->Env.SID, next->SID());
}

TEST_F(Session, UnfinishedUploadsSurviveReconnectionAndGoWithRun) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "zelk-session-upload";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto conn = Approved();
  ASSERT_TRUE(conn);
  auto up = files::StartUpload(base::PathToUTF8(dir / "f.bin"), 10, false);
  ASSERT_TRUE(up.ok()) << up.err().Text();
  std::string tmp = (*up)->TempPath();
  c->addUpload(7, std::shared_ptr<files::Upload>(std::move(*up)));
  conn->Drop();
  auto next = Conn();
  ASSERT_TRUE(next);
  EXPECT_TRUE(c->upload(7));
  EXPECT_TRUE(fs::exists(base::PathFromUTF8(tmp)));
  c->End();
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(fs::exists(base::PathFromUTF8(tmp)));
  EXPECT_FALSE(fs::exists(dir / "f.bin"));
  fs::remove_all(dir);
}

TEST_F(Session, RoutesEveryTechnicianRequest) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{5, "/a"}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{6, "/b", 3, false}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileCancel, proto::FileCancel{6}).ok());
  auto sys_id = conn->SendTech(proto::kTypeSysinfo);
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  proto::ScreenInput in;
  in.ViewerID = "v1";
  ASSERT_FALSE(base::json::Decode("{\"viewer_id\":\"v1\",\"event\":{ \"t\" : \"m\" }}", in));
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenInput, in).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeWebRTCAnswer, proto::WebRTCSignal{"v1", "sdp", ""}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeAIStatus, proto::AIStatus{true, "auto", "", ""}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeSummary, proto::Summary{"T", "B", "", "", false, "", false}).ok());
  ASSERT_TRUE(conn->SendBinary("chunk").ok());
  for (const std::string& call : std::vector<std::string>{"file_get:/a", "file_put:/b", "file_cancel:6", "sysinfo:" + std::to_string(*sys_id), "screen_mode:control",
                           "screen_input:v1:{\"t\":\"m\"}", "webrtc_answer:v1", "screen_stop:stopped by technician",
                           "binary:chunk"})
    EXPECT_TRUE(handlers->WaitCall(call)) << call;
  EXPECT_TRUE(ui.WaitFor([&] { return ui.ai.size() == 1 && ui.summaries.size() == 1; }));
  // exec_cancel reaches the running command's cancel operation.
  // The count is shared: the entry stays registered, and the session cancels it
  // again when it ends, after this test's body has returned.
  auto cancels = std::make_shared<std::atomic<int>>(0);
  c->addExec("s9", [cancels] { ++*cancels; });
  ASSERT_TRUE(conn->SendTech(proto::kTypeExecCancel, proto::ExecCancel{"s9"}).ok());
  for (int i = 0; i < 500 && *cancels == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*cancels, 1);
}

// The user ends the session while the agent waits for the server's answer: the
// attempt stops at once, and no answer (a refused code, a session not found) can
// start anything new.
TEST_F(Session, EndWhileWaitingForTheAnswerIsFinal) {
  server->OnHello([](const proto::Hello&) -> std::optional<proto::Envelope> { return std::nullopt; });
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  auto before = std::chrono::steady_clock::now();
  c->End();
  (void)conn->Send(provider::ErrorMessage("invalid_code", "no such code"));
  ASSERT_TRUE(Finish(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_FALSE(result) << result.Text();
  EXPECT_EQ(c->EndReason(), "client_ended");
  EXPECT_EQ(server->ConnCount(), 1);
}

// A handler that ignores the connection's end (a listing of a network share that
// hangs) does not hold the session's end; it keeps the client alive until it ends.
TEST_F(Session, HungHandlerDoesNotHoldTheEnd) {
  struct Hung : RecordingHandlers {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false, entered = false, left = false;
    void FileList(Client& c, const base::Context&, uint64_t, const proto::FileList&) override {
      std::unique_lock lk(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
      (void)c.shortID();  // the client is still there
      left = true;
      cv.notify_all();
    }
  };
  auto hung = std::make_shared<Hung>();
  c->Handlers = hung;
  auto conn = Approved();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileList, proto::FileList{"/net/share"}).ok());
  {
    std::unique_lock lk(hung->mu);
    ASSERT_TRUE(hung->cv.wait_for(lk, 10s, [&] { return hung->entered; }));
  }
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"}).ok());
  bool ended = Finish(6s);
  {
    std::lock_guard lk(hung->mu);
    hung->release = true;
  }
  hung->cv.notify_all();
  ASSERT_TRUE(ended) << "the end waited for the hung handler";
  EXPECT_EQ(c->EndReason(), "tech_ended");
  c.reset();  // the flow lets the client go; the handler still holds it
  std::unique_lock lk(hung->mu);
  EXPECT_TRUE(hung->cv.wait_for(lk, 10s, [&] { return hung->left; }));
}

// The consent answer and the connection's end race: what the answer does
// ("active", the marker) is done before the end is reported, never after.
TEST_F(Session, ConsentActsBeforeTheConnectionsEnd) {
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::atomic<bool> activeAfterRun = false;
  ui.beforeState = [&](const std::string& state) {
    if (state != "active") return;
    std::unique_lock lk(mu);
    holding = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  c->OnActive = [&](const std::string&, const std::string&) {
    if (done) activeAfterRun = true;
  };
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return holding; }));
  }
  // The server ends the session while the consent's "active" is under way.
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{"tech_ended"}).ok());
  std::this_thread::sleep_for(500ms);
  bool endedEarly = done;
  bool endReportedEarly = ui.SawState("ended");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(endedEarly) << "Run returned while the consent was still acting";
  EXPECT_FALSE(endReportedEarly);
  EXPECT_FALSE(activeAfterRun);
  ui.With([&] {
    ASSERT_GE(ui.states.size(), 2u);
    EXPECT_EQ(ui.states.back().state, "ended");
    EXPECT_EQ(ui.states[ui.states.size() - 2].state, "active");
  });
}

// Texts the server chooses reach the log cut short: it cannot fill the disk.
TEST_F(Session, OutsideTextsAreCutInTheLog) {
  Start("123456");
  auto conn = Conn();
  ASSERT_TRUE(conn);
  std::string type(100000, 't');
  ASSERT_TRUE(conn->Send(Msg(type, conn->SID())).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeError, proto::Error{std::string(5000, 'c'), std::string(1 << 20, 'm')}).ok());
  ASSERT_TRUE(logs->WaitFor([&] { return logs->lines.size() >= 2; }));
  logs->With([&] {
    for (const auto& l : logs->lines) {
      EXPECT_LT(l.size(), 1000u) << l.substr(0, 200);
    }
  });
  EXPECT_TRUE(logs->Contains(R"("type":")" + std::string(256, 't') + R"(...")"));
  EXPECT_TRUE(logs->Contains(R"("message":")" + std::string(256, 'm') + R"(...")"));
}

TEST_F(Session, ChatLinesAreTrimmedOfUnicodeSpace) {
  auto conn = Approved();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(c->SendChat("\u00a0\u2003 \u3000"));  // only white space: nothing to send
  ASSERT_FALSE(c->SendChat("\u00a0 hello\u202f\u3000\n"));
  auto line = conn->NextOfType(proto::kTypeChat, 5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Payload<proto::Chat>()->Body, "hello");
  EXPECT_FALSE(conn->NextOfType(proto::kTypeChat, 300ms));
}

}  // namespace
}  // namespace zelk::client
