// The attended flows against the protocol test server, with a scripted interface.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <thread>

#include "app/runner.h"
#include "base/fsutil.h"
#include "base/temp_dir.h"
#include "client/account.h"
#include "client/remote_ops.h"
#include "flow_ui.h"
#include "proto/signing.h"
#include "provider/hello.h"
#include "provider/server.h"
#include "resume/resume.h"
#include "testutil/env.h"

namespace zelk::app {
namespace {

using namespace std::chrono_literals;
using client::testing::CaptureSink;
using client::testing::RecordingHandlers;
using provider::Msg;
using testing::FlowUI;

constexpr char kSID[] = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr char kEnded[] = "Remote Support|The support session has ended.";

// Polls pred for up to 10 s.
template <class Pred>
bool Eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class Flows : public base::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    std::filesystem::create_directories(dir_);
    env_.ClearProxies();
    env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());  // the restart entry stays in the test's folder
    auto s = provider::Server::Start();
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(*s);
    auto key = proto::NewPrivateKey();
    ASSERT_TRUE(key.ok());
    r_.u = &ui_;
    r_.log = base::Logger(logs_);
    r_.dir = dir_.string();
    r_.exe = (dir_ / "zelk agent").string();
    r_.serverURL = server_->URL();
    r_.pins = {server_->Pin()};
    r_.key = *key;
    r_.info.Hostname = "PC1";
    r_.info.OSVersion = "Test OS 1";
    r_.initialMax = 50ms;
    r_.handlers = handlers_;
  }
  void TearDown() override {
    if (flow_.joinable()) flow_.join();
    server_->Stop();
    TempDir::TearDown();
  }

  // Runs fn (a flow) on a thread of its own, as the interface's worker would.
  void Start(std::function<void()> fn) {
    flow_ = std::jthread([this, fn] {
      fn();
      done_ = true;
    });
  }
  bool Finish(std::chrono::milliseconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    if (done_) flow_.join();
    return done_;
  }
  std::shared_ptr<provider::AgentConn> Conn() {
    auto conn = server_->NextConn(10s);
    EXPECT_TRUE(conn) << "no connection";
    return conn;
  }
  // A technician takes the connection's session and the user consents.
  void Approve(const std::shared_ptr<provider::AgentConn>& conn) {
    proto::SessionRequest req;
    req.SessionID = conn->SID();
    req.TechName = "Tess";
    ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, req).ok());
    ASSERT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 10s));
  }
  void EndFromServer(const std::shared_ptr<provider::AgentConn>& conn, const std::string& reason) {
    ASSERT_TRUE(conn->SendTech(proto::kTypeSessionEnd, proto::SessionEnd{reason}).ok());
  }
  std::string ReadMarker() {
    auto text = base::ReadFile(dir_ / "resume.json");
    return text.ok() ? *text : "";
  }
  // The server refuses every code, recording each one sent.
  void RefuseCodes(std::vector<std::string>& sent) {
    server_->OnHello([&sent](const proto::Hello& h) -> std::optional<proto::Envelope> {
      sent.push_back(h.Code);
      return provider::ErrorMessage("invalid_code", "no such code");
    });
  }
  // The log records whose message is msg.
  int Logged(const std::string& msg) {
    return logs_->With([&] {
      int n = 0;
      for (const auto& l : logs_->lines) n += l.find("\"msg\":\"" + msg + "\"") != std::string::npos;
      return n;
    });
  }

  testutil::ScopedEnv env_;
  std::unique_ptr<provider::Server> server_;
  FlowUI ui_;
  std::shared_ptr<CaptureSink> logs_ = std::make_shared<CaptureSink>();
  std::shared_ptr<RecordingHandlers> handlers_ = std::make_shared<RecordingHandlers>();
  runner r_;
  std::jthread flow_;
  std::atomic<bool> done_ = false;
};

// ---- Help request ----

TEST_F(Flows, HelpRequestIsFiledSixTimesAtMostWithTheNoteOnce) {
  proto::Intake req;
  req.Name = "Ann";
  req.Type = "Printer";
  req.AccountToken = "tok-secret";
  // With the note in front, the euro sign takes bytes 1998 to 2000: the cut at 2000 bytes would split it.
  req.Description = "Paper jam " + std::string(1951, 'x') + "\xE2\x82\xAC tail";
  Start([&] { r_.request("", req); });

  std::vector<std::string> descriptions;
  for (int attempt = 0; attempt < 6; attempt++) {
    SCOPED_TRACE(attempt);
    auto conn = Conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Hello().Request);
    EXPECT_EQ(conn->Hello().Request->AccountToken, "tok-secret");
    EXPECT_TRUE(conn->Hello().ResumeSID.empty());
    descriptions.push_back(conn->Hello().Request->Description);
    if (attempt == 0) {
      // A queue ticket arms the marker with this try's request, without the token.
      ASSERT_TRUE(conn->Send(Msg(proto::kTypeRequestQueued, "", proto::RequestQueued{"R1", 2})).ok());
      ASSERT_TRUE(ui_.WaitState("queued", "2"));
      ASSERT_TRUE(Eventually([&] { return ReadMarker().find("R1") != std::string::npos; }));
      std::string marker = ReadMarker();
      EXPECT_NE(marker.find("\"resume_id\":\"R1\""), std::string::npos) << marker;
      EXPECT_EQ(marker.find("tok-secret"), std::string::npos) << marker;
      EXPECT_EQ(marker.find("\"session_id\""), std::string::npos) << marker;
    }
    EndFromServer(conn, "agent_disconnected");
  }
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(server_->NextConn(300ms)) << "a seventh filing";

  EXPECT_EQ(descriptions[0], req.Description);
  const std::string note = "(Reconnecting after an interruption) ";
  for (size_t i = 1; i < descriptions.size(); i++) {
    const std::string& d = descriptions[i];
    EXPECT_EQ(d.rfind(note + "Paper jam", 0), 0u) << d;
    EXPECT_EQ(d.find("(Reconnecting", 1), std::string::npos) << "note twice";
    EXPECT_LE(d.size(), 2000u);
    EXPECT_EQ(d.size(), 1998u) << "cut inside a character";
    EXPECT_EQ(d, descriptions[1]);
  }
  EXPECT_EQ(ui_.notices.size(), 5u);
  EXPECT_EQ(Logged("session interrupted; back in line"), 5);
  EXPECT_EQ(Logged("requesting support"), 6);
  ASSERT_EQ(ui_.infos.size(), 1u);
  EXPECT_EQ(ui_.infos[0], kEnded);
  EXPECT_FALSE(ui_.handlersSet) << "the tray still reaches a finished client";
  EXPECT_EQ(ui_.handlerSets, 6);
  for (const auto& l : logs_->lines) EXPECT_EQ(l.find("tok-secret"), std::string::npos) << l;
}

TEST_F(Flows, ActiveSessionArmsTheMarkerWithTheBaseRequest) {
  proto::Intake req;
  req.Name = "Ann";
  req.Type = "Printer";
  req.AccountToken = "tok-secret";
  server_->OnHello([](const proto::Hello&) -> std::optional<proto::Envelope> {
    proto::HelloOK ok;
    ok.SessionID = kSID;
    return Msg(proto::kTypeHelloOK, "", ok);
  });
  Start([&] { r_.request("", req); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  ASSERT_TRUE(Eventually([&] { return ReadMarker().find(kSID) != std::string::npos; }));
  std::string marker = ReadMarker();
  EXPECT_NE(marker.find("\"name\":\"Ann\""), std::string::npos) << marker;
  EXPECT_EQ(marker.find("tok-secret"), std::string::npos) << marker;
  EXPECT_EQ(marker.find("resume_id"), std::string::npos) << marker;

  // The tray's end action reaches this client.
  ui_.ClickEnd();
  auto end = conn->NextOfType(proto::kTypeSessionEnd, 5s);
  ASSERT_TRUE(end);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
}

TEST_F(Flows, RefusalsEndTheRequestWithTheirMessage) {
  struct Case {
    std::string code;
    std::string info;
    bool tokenForgotten;
  } cases[] = {
      {"account_required", "Remote Support|Please sign in again: open the program again and sign in with your account.",
       true},
      {"terms_required", "Remote Support|Our terms have changed. Please open the program again to read and accept them.",
       false},
      {"rate_limited", "Remote Support|The support session could not continue: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_FALSE(client::SaveToken(dir_, "tok-1"));
    ui_.infos.clear();
    done_ = false;
    server_->OnHello([&](const proto::Hello&) -> std::optional<proto::Envelope> {
      return provider::ErrorMessage(c.code, "no");
    });
    Start([&] { r_.request("", proto::Intake{}); });
    ASSERT_TRUE(Finish());
    ASSERT_EQ(ui_.infos.size(), 1u);
    EXPECT_EQ(ui_.infos[0].rfind(c.info, 0), 0u) << ui_.infos[0];
    EXPECT_EQ(client::LoadToken(dir_).empty(), c.tokenForgotten);
  }
  EXPECT_EQ(Logged("session failed"), 1);
}

// ---- Code ----

TEST_F(Flows, CodeIsNormalisedAndThreeInvalidCodesEndTheFlow) {
  std::vector<std::string> sent;
  RefuseCodes(sent);
  ui_.codes = {"654321", "111111"};  // the code dialog hands out checked codes
  Start([&] { r_.withCode("123-456"); });
  ASSERT_TRUE(Finish());
  EXPECT_EQ(sent, (std::vector<std::string>{"123456", "654321", "111111"}));
  EXPECT_EQ(ui_.codePrompts, 2);
  const std::string invalid =
      "Remote Support|That code is not valid or has expired. Please check it with your technician.";
  EXPECT_EQ(ui_.infos, (std::vector<std::string>{invalid, invalid, invalid}));
  EXPECT_EQ(Logged("starting session"), 3);
}

TEST_F(Flows, CodeThatIsNoCodeIsSentAsGiven) {
  std::vector<std::string> sent;
  RefuseCodes(sent);
  Start([&] { r_.withCode("12 345"); });
  ASSERT_TRUE(Finish());
  EXPECT_EQ(sent, std::vector<std::string>{"12 345"});
  EXPECT_EQ(ui_.codePrompts, 1);  // then asked for a new one, and the user gave up
}

TEST_F(Flows, CancelledCodePromptEndsWithoutAMessage) {
  Start([&] { r_.withCode(""); });
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.codePrompts, 1);
  EXPECT_TRUE(ui_.infos.empty());
  EXPECT_EQ(server_->ConnCount(), 0);
}

TEST_F(Flows, CodeSessionArmsTheSessionOnlyAndTellsHowItEnded) {
  for (std::string reason : {"tech_ended", "agent_disconnected"}) {
    SCOPED_TRACE(reason);
    ui_.infos.clear();
    done_ = false;
    Start([&] { r_.withCode("123456"); });
    auto conn = Conn();
    ASSERT_TRUE(conn);
    Approve(conn);
    ASSERT_TRUE(Eventually([&] { return ReadMarker().find(conn->SID()) != std::string::npos; }));
    std::string marker = ReadMarker();
    EXPECT_EQ(marker.find("request"), std::string::npos) << marker;
    EXPECT_EQ(marker.find("terms_version"), std::string::npos) << marker;
    EndFromServer(conn, reason);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(ui_.infos, std::vector<std::string>{reason == "tech_ended"
                                                      ? kEnded
                                                      : "Remote Support|The connection to your technician was lost "
                                                        "and the session ended. Please call your technician for a new "
                                                        "code."});
  }
}

// What the technician does is told in the chat and kept in the data folder's activity record.
TEST_F(Flows, TheTechniciansRequestsAreRecordedInTheDataFolder) {
  r_.handlers = std::make_shared<client::RemoteOps>();
  Start([&] { r_.withCode("123456"); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  const std::string folder = base::PathToUTF8(dir_);
  // A file's path lists nothing: no folder was looked at, and the notice that follows
  // names one folder, not two.
  ASSERT_FALSE(base::WriteFileAtomic(dir_ / "plain.txt", "x"));
  auto file = conn->SendTech(proto::kTypeFileList, proto::FileList{base::PathToUTF8(dir_ / "plain.txt")});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(conn->NextReplyTo(*file, 10s));
  auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{folder});
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(conn->NextReplyTo(*id, 10s));
  EXPECT_TRUE(ui_.WaitNotice("Tess looked at the folder " + folder));
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  auto record = base::ReadFile(dir_ / "activity.log");
  ASSERT_TRUE(record.ok()) << record.err().Text();
  EXPECT_NE(record->find("  session " + conn->SID() + "  Tess looked at the folder " + folder + "\n"),
            std::string::npos)
      << *record;  EXPECT_EQ(record->find("plain.txt"), std::string::npos) << *record;
}

// ---- What the user ends stays ended ----

// The user ends the session while the agent waits for the server's answer: what
// the server answers then (a refused code, a forgotten session) starts nothing new.
TEST_F(Flows, AnswersAfterTheUserEndedStartNothing) {
  struct Case {
    std::string name;
    std::function<void()> flow;
    std::string answer;
  } cases[] = {
      {"code", [&] { r_.withCode("123456"); }, "invalid_code"},
      {"rejoin", [&] { r_.request(kSID, proto::Intake{}); }, "session_not_found"},
  };
  server_->OnHello([](const proto::Hello&) -> std::optional<proto::Envelope> { return std::nullopt; });
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.With([&] {
      ui_.infos.clear();
      ui_.notices.clear();
    });
    done_ = false;
    Start(c.flow);
    auto conn = Conn();
    ASSERT_TRUE(conn);
    ui_.ClickEnd();
    (void)conn->Send(provider::ErrorMessage(c.answer, "late"));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
    EXPECT_TRUE(ui_.notices.empty());
    EXPECT_EQ(ui_.codePrompts, 0);
    EXPECT_FALSE(server_->NextConn(300ms)) << "a new connection after the user ended";
  }
}

// A finished session cannot come back after a restart: the marker and the restart
// entry are gone before the last message is shown (the user may restart meanwhile).
TEST_F(Flows, MarkerIsGoneBeforeTheLastMessage) {
  std::vector<bool> armedAtMessage;
  ui_.onInfo = [&](const std::string&) {
    bool armed = std::filesystem::exists(dir_ / "resume.json");
#ifndef _WIN32
    armed = armed || std::filesystem::exists(dir_ / "config" / "autostart" / "zelk-resume.desktop");
#endif
    armedAtMessage.push_back(armed);
  };
  Start([&] { r_.withCode("123456"); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  ASSERT_TRUE(Eventually([&] { return ReadMarker().find(conn->SID()) != std::string::npos; }));
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(armedAtMessage, std::vector<bool>{false});
}

// A refused later question withdraws the consent: the marker says so, and a rejoin
// after a restart asks the user again instead of counting the session as approved.
TEST_F(Flows, WithdrawnConsentIsAskedAgainAfterARestart) {
  Start([&] { r_.withCode("123456"); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  ASSERT_TRUE(Eventually([&] { return ReadMarker().find(conn->SID()) != std::string::npos; }));
  EXPECT_EQ(ReadMarker().find("ask_consent"), std::string::npos);
  ui_.With([&] { ui_.consent = client::testing::FakeUI::Answer::kRefuse; });
  Approve(conn);  // the same question again, refused this time
  ASSERT_TRUE(Eventually([&] { return ReadMarker().find("\"ask_consent\":true") != std::string::npos; }))
      << ReadMarker();
  auto marker = resume::Load(dir_);
  ASSERT_TRUE(marker.ok()) << marker.err().Text();
  EXPECT_EQ(marker->SessionID, conn->SID());
  EXPECT_TRUE(marker->AskConsent);
  EXPECT_TRUE(ui_.WaitFor([&] { return !ui_.states.empty() && ui_.states.back().state == "awaiting_consent"; }));
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());

  // The computer restarted with that marker in place: the server resumes the session.
  server_->OnHello([](const proto::Hello& h) -> std::optional<proto::Envelope> {
    proto::HelloOK ok;
    ok.SessionID = h.ResumeSID;
    ok.Resumed = true;
    return Msg(proto::kTypeHelloOK, "", ok);
  });
  ui_.With([&] { ui_.states.clear(); });
  done_ = false;
  Start([&] { r_.resume(*marker); });
  auto again = Conn();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Hello().ResumeSID, marker->SessionID);
  EXPECT_TRUE(ui_.WaitState("awaiting_consent", ""));
  EXPECT_FALSE(ui_.SawState("active"));
  ASSERT_TRUE(again->SendTech(proto::kTypeExec, proto::Exec{"s1", "dir", "", "", 0, ""}).ok());
  EXPECT_TRUE(Eventually([&] { return Logged("ignoring request before consent") >= 1; }));
  EXPECT_FALSE(handlers_->Has("exec:s1"));
  EndFromServer(again, "tech_ended");
  ASSERT_TRUE(Finish());
}

// A summary window may stay open after the session: the flow's end waits for it
// before the interface goes.
TEST_F(Flows, OpenSummaryWindowKeepsTheInterfaceUntilClosed) {
  struct Window {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    void Close() {
      {
        std::lock_guard lk(mu);
        closed = true;
      }
      cv.notify_all();
    }
  };
  auto window = std::make_shared<Window>();
  struct Closer {
    std::shared_ptr<Window> w;
    ~Closer() { w->Close(); }  // also when the test fails half-way
  } closer{window};
  ui_.onSummary = [window] {
    std::unique_lock lk(window->mu);
    window->cv.wait(lk, [&] { return window->closed; });
  };
  Start([&] { r_.withCode("123456"); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  ASSERT_TRUE(conn->SendTech(proto::kTypeSummary, proto::Summary{"Notes", "All done.", "", "", false, "", false}).ok());
  ASSERT_TRUE(ui_.WaitFor([&] { return ui_.summaries.size() == 1; }));
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());  // the flow is over; the window is still open
  auto finished = std::async(std::launch::async, [&] { r_.finish(); });
  EXPECT_EQ(finished.wait_for(300ms), std::future_status::timeout) << "the interface would go under the window";
  window->Close();
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

// ---- Rejoin after a restart ----

TEST_F(Flows, RejoinOfAnActiveHelpRequestSkipsTheQueue) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-saved"));
  resume::Marker m;
  m.SessionID = kSID;
  m.Request = proto::Intake{};
  m.Request->Name = "Ann";
  m.Request->Type = "Printer";
  m.TermsVersion = "v7";
  server_->OnHello([](const proto::Hello& h) -> std::optional<proto::Envelope> {
    proto::HelloOK ok;
    ok.SessionID = h.ResumeSID;
    ok.Resumed = true;
    return Msg(proto::kTypeHelloOK, "", ok);
  });
  Start([&] { r_.resume(m); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().ResumeSID, kSID);
  EXPECT_FALSE(conn->Hello().Request);
  EXPECT_EQ(conn->Hello().TermsVersion, "v7");
  EXPECT_TRUE(ui_.WaitState("active", ""));
  EXPECT_FALSE(ui_.SawState("awaiting_consent"));
  // Approved at once: a technician request is served without a question.
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s1", "dir", "", "", 0, ""}).ok());
  EXPECT_TRUE(handlers_->WaitCall("exec:s1"));
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.notices, std::vector<std::string>{"Reconnecting you to your support session..."});
  EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
}

TEST_F(Flows, RejoinOfAForgottenHelpRequestIsFiledAnewWithTheNote) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-saved"));
  resume::Marker m;
  m.SessionID = kSID;
  m.Request = proto::Intake{};
  m.Request->Name = "Ann";
  m.Request->Description = "Printer";
  server_->OnHello([](const proto::Hello& h) -> std::optional<proto::Envelope> {
    if (!h.ResumeSID.empty()) return provider::ErrorMessage("session_not_found", "gone");
    return provider::DefaultHelloAnswer(h);
  });
  Start([&] { r_.resume(m); });
  auto first = Conn();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Hello().ResumeSID, kSID);
  auto second = Conn();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Hello().Request);
  EXPECT_TRUE(second->Hello().ResumeSID.empty());
  EXPECT_EQ(second->Hello().Request->Description, "(Reconnecting after an interruption) Printer");
  EXPECT_EQ(second->Hello().Request->AccountToken, "tok-saved");
  EndFromServer(second, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
}

TEST_F(Flows, QueuedRequestGoesBackInLine) {
  resume::Marker m;
  m.Request = proto::Intake{};
  m.Request->Name = "Ann";
  m.Request->ResumeID = "R1";
  Start([&] { r_.resume(m); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Hello().Request);
  EXPECT_EQ(conn->Hello().Request->ResumeID, "R1");
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.notices, std::vector<std::string>{"Putting you back in line for support..."});
}

TEST_F(Flows, RejoinOfACodeSessionTheServerForgotEndsWithItsMessage) {
  resume::Marker m;
  m.SessionID = kSID;
  server_->OnHello([](const proto::Hello&) -> std::optional<proto::Envelope> {
    return provider::ErrorMessage("session_not_found", "gone");
  });
  Start([&] { r_.resume(m); });
  ASSERT_TRUE(Finish());
  EXPECT_EQ(server_->ConnCount(), 1);
  EXPECT_EQ(ui_.infos, std::vector<std::string>{"Remote Support|The support session could not be rejoined after the "
                                                "restart. Please call your technician for a new code."});
  EXPECT_EQ(Logged("rejoining session after restart"), 1);
}

// ---- Details ----

TEST_F(Flows, DetailsKeepOnlyTheContactFields) {
  proto::Intake in;
  in.Name = "Ann";
  in.Email = "ann@example.com";
  in.Type = "Printer";
  in.Description = "jam";
  in.AccountToken = "tok";
  saveDetails(r_.dir, in);
  auto text = base::ReadFile(dir_ / "client.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"name":"Ann","email":"ann@example.com","type":""})");
  proto::Intake back = loadDetails(r_.dir);
  EXPECT_EQ(back.Name, "Ann");
  EXPECT_EQ(back.Email, "ann@example.com");
  EXPECT_TRUE(back.Type.empty());

  ASSERT_FALSE(base::WriteFileAtomic(dir_ / "client.json", "{not json"));
  EXPECT_TRUE(loadDetails(r_.dir).Name.empty());
  std::filesystem::remove(dir_ / "client.json");
  EXPECT_TRUE(loadDetails(r_.dir).Name.empty());
}

TEST(MergeAccount, AccountWinsForNameAndEmailOnly) {
  proto::Intake d;
  d.Name = "Ann";
  d.Email = "old@example.com";
  d.Phone = "111";
  mergeAccount(d, client::Account{"Ann B", "ann@example.com", "222", "Acme"});
  EXPECT_EQ(d.Name, "Ann B");
  EXPECT_EQ(d.Email, "ann@example.com");
  EXPECT_EQ(d.Phone, "111");
  EXPECT_EQ(d.Company, "Acme");
  mergeAccount(d, client::Account{});
  EXPECT_EQ(d.Name, "Ann B");
}

TEST(ReconnectionDescription, TrimsAndCutsOnACharacterBoundary) {
  EXPECT_EQ(reconnectionDescription(""), "(Reconnecting after an interruption)");
  EXPECT_EQ(reconnectionDescription("jam \n"), "(Reconnecting after an interruption) jam");
  std::string fits(2000 - 37, 'a');
  EXPECT_EQ(reconnectionDescription(fits).size(), 2000u);
  std::string two_byte(1000, 'a');
  for (int i = 0; i < 600; i++) two_byte += "\xC3\xA9";  // é, its second byte at 2000
  std::string cut = reconnectionDescription(two_byte);
  EXPECT_EQ(cut.size(), 1999u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");
}

}  // namespace
}  // namespace zelk::app

namespace zelk::app {
namespace {

// ---- Marker refresh ----

std::string UpdatedOf(const std::string& marker) {
  size_t at = marker.find("\"updated\":\"");
  return at == std::string::npos ? "" : marker.substr(at + 11, marker.find('"', at + 11) - at - 11);
}

TEST_F(Flows, ArmedMarkerIsRefreshedWhileTheSessionLasts) {
  r_.markerRefresh = 50ms;
  Start([&] { r_.withCode("123456"); });
  auto conn = Conn();
  ASSERT_TRUE(conn);
  Approve(conn);
  ASSERT_TRUE(Eventually([&] { return ReadMarker().find(conn->SID()) != std::string::npos; }));
  std::string first = UpdatedOf(ReadMarker());
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(Eventually([&] { return UpdatedOf(ReadMarker()) != first; })) << "never refreshed";
  EXPECT_NE(ReadMarker().find(conn->SID()), std::string::npos);
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  // Nothing rewrites it after the session: the flow's end could not remove it for good otherwise.
  std::filesystem::remove(dir_ / "resume.json");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "resume.json"));
}

// ---- Start-up ----

class Startup : public Flows {
 protected:
  void SetUp() override {
    Flows::SetUp();
    server_->OnRequest([this](const provider::HTTPRequest& req) { return api(req); });
  }

  provider::HTTPResponse api(const provider::HTTPRequest& req) {
    std::lock_guard lk(mu_);
    calls_.push_back(req.Method + " " + req.Target);
    if (req.Target == "/agent/v1/terms") return provider::JSONResponse(200, R"({"text":"Be kind.","version":"v3"})");
    if (req.Target == "/agent/v1/client/me") {
      if (req.Authorization == "Bearer tok-good") {
        return provider::JSONResponse(200, R"({"account":{"name":"Ann B","email":"ann@example.com"}})");
      }
      return provider::JSONResponse(401, R"({"error":{"code":"unauthorized","message":"token expired"}})");
    }
    if (req.Target == "/agent/v1/client/login") {
      if (req.Body.find("\"password\":\"right\"") != std::string::npos) {
        return provider::JSONResponse(
            200, R"({"token":"tok-new","account":{"name":"Ann B","email":"ann@example.com","phone":"222","company":"Acme"}})");
      }
      return provider::JSONResponse(401, R"({"error":{"code":"bad_login","message":"Wrong e-mail or password."}})");
    }
    return provider::HTTPResponse{};
  }
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

  // Runs the start-up flow to its end.
  void RunStartup(AttendedOptions opts) {
    Start([this, opts] { startupFlow(r_, opts); });
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
};

TEST_F(Startup, TermsFailuresEndWithTheirMessage) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string info;
  } cases[] = {
      {"unreachable", [&] { server_->OnRequest([](const provider::HTTPRequest&) { return provider::HTTPResponse{500, "down"}; }); },
       "Remote Support|Could not reach the support server. Please check your internet connection and try again."},
      {"wrong key", [&] { r_.pins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}; },
       "Remote Support|could not verify the support server's identity (certificate does not match); connection "
       "refused for your safety"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ui_.infos.clear();
    done_ = false;
    RunStartup({});
    ASSERT_TRUE(Finish());
    EXPECT_EQ(ui_.infos, std::vector<std::string>{c.info});
    EXPECT_TRUE(ui_.terms.empty());
    EXPECT_TRUE(ui_.quit);
  }
  EXPECT_EQ(Logged("terms"), 2);
}

// The terms come up while the inventory is still being collected (a Windows inventory takes
// seconds); the first connection waits for it and its hello carries it.
TEST_F(Startup, FirstWindowDoesNotWaitForTheInventory) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, collecting = false;
  r_.collect = [&](const base::Context&) {
    std::unique_lock lk(mu);
    collecting = true;
    cv.wait_for(lk, 20s, [&] { return release; });
    proto::SysinfoResult info;
    info.Hostname = "PC9";
    info.OSVersion = "Slow OS 9";
    return info;
  };
  auto start = std::chrono::steady_clock::now();
  RunStartup({"123-456", ""});
  ASSERT_TRUE(Eventually([&] { return ui_.With([&] { return !ui_.terms.empty(); }); }));
  auto shown = std::chrono::steady_clock::now();
  std::printf("measured: terms shown %lld ms after the start, the inventory still running\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - start).count()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->ConnCount(), 0) << "connected before the inventory was there";
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(collecting);
    release = true;
  }
  cv.notify_all();
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().OSVersion, "Slow OS 9");
  EXPECT_EQ(conn->Hello().Hostname, "PC9");
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
}

// A flow that ends before the inventory is there ends the collection too.
TEST_F(Startup, EndingEarlyEndsTheInventory) {
  std::atomic<bool> ended = false;
  r_.collect = [&](const base::Context& ctx) {
    Eventually([&] { return ctx.Done(); });
    ended = ctx.Done();
    return proto::SysinfoResult{};
  };
  ui_.acceptTerms = false;
  RunStartup({});
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ended) << "the collection went on after the flow";
  EXPECT_EQ(server_->ConnCount(), 0);
}

TEST_F(Startup, DeclinedTermsConnectNothing) {
  ui_.acceptTerms = false;
  RunStartup({});
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.terms, std::vector<std::string>{"Be kind."});
  EXPECT_EQ(ui_.infos, std::vector<std::string>{"Remote Support|You did not accept the terms, so no connection was "
                                                "made. You can close this program."});
  EXPECT_EQ(server_->ConnCount(), 0);
  EXPECT_TRUE(logs_->Contains(R"("msg":"terms declined","version":"v3")"));
  EXPECT_EQ(ui_.orgNames, std::vector<std::string>{"Vardelune Tech"});
}

TEST_F(Startup, CodeOptionShowsTheTermsButNoSignIn) {
  RunStartup({"123-456", ""});
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().Code, "123456");
  EXPECT_EQ(conn->Hello().TermsVersion, "v3");
  EXPECT_FALSE(conn->Hello().Hostname.empty());
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(ui_.terms.size(), 1u);
  EXPECT_TRUE(ui_.loginCalls.empty());
  EXPECT_TRUE(ui_.prefills.empty());
  EXPECT_TRUE(logs_->Contains(R"("msg":"terms accepted","version":"v3")"));
  EXPECT_FALSE(r_.exe.empty());
  EXPECT_TRUE(ui_.quit);
}

TEST_F(Startup, SavedTokenSignsInSilentlyAndTheRequestIsFiled) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-good"));
  proto::Intake saved;
  saved.Name = "Ann";
  saved.Phone = "111";
  saveDetails(r_.dir, saved);
  proto::Intake filled;
  filled.Name = "Ann B";
  filled.Email = "ann@example.com";
  filled.Phone = "111";
  filled.Type = "Printer";
  filled.Description = "jam";
  ui_.intakes.push_back({filled, ""});
  RunStartup({});
  auto conn = Conn();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Hello().Request);
  EXPECT_EQ(conn->Hello().Request->AccountToken, "tok-good");
  EXPECT_EQ(conn->Hello().Request->Description, "jam");
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ui_.loginCalls.empty());
  ASSERT_EQ(ui_.prefills.size(), 1u);
  EXPECT_EQ(ui_.prefills[0].Name, "Ann B");  // the account's name wins
  EXPECT_EQ(ui_.prefills[0].Email, "ann@example.com");
  EXPECT_EQ(ui_.prefills[0].Phone, "111");  // the saved phone stays
  EXPECT_EQ(loadDetails(r_.dir).Email, "ann@example.com");
  auto text = base::ReadFile(dir_ / "client.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Printer"), std::string::npos) << *text;
  EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
  // The end of the flow removes the marker.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "resume.json"));
  for (const auto& l : logs_->lines) EXPECT_EQ(l.find("tok-good"), std::string::npos) << l;
}

TEST_F(Startup, StaleTokenIsForgottenAndTheUserSignsInAfterASignUpAndAWrongPassword) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-stale"));
  proto::Intake saved;
  saved.Email = "ann@example.com";
  saveDetails(r_.dir, saved);
  ui_.logins = {{"", "", "signup"},
                {"ann@example.com", "wrong", "signin"},
                {"ann@example.com", "right", "signin"}};
  RunStartup({});  // the help-request form is then cancelled
  ASSERT_TRUE(Finish());
  ASSERT_EQ(ui_.loginCalls.size(), 3u);
  EXPECT_EQ(ui_.loginCalls[0].email, "ann@example.com");
  EXPECT_EQ(ui_.loginCalls[0].message, "");
  EXPECT_EQ(ui_.loginCalls[1].message,
            "Create your account in the browser window that opened, then sign in here.");
  EXPECT_EQ(ui_.loginCalls[2].message, "Wrong e-mail or password.");
  EXPECT_EQ(ui_.urls, std::vector<std::string>{server_->URL() + "/get-help?tab=signup"});
  EXPECT_EQ(client::LoadToken(dir_), "tok-new");
  EXPECT_TRUE(logs_->Contains(R"("msg":"client signed in","email":"ann@example.com")"));
  ASSERT_EQ(ui_.prefills.size(), 1u);
  EXPECT_EQ(ui_.prefills[0].Company, "Acme");
  EXPECT_EQ(server_->ConnCount(), 0);
  for (const auto& l : logs_->lines) {
    EXPECT_EQ(l.find("tok-new"), std::string::npos) << l;
    EXPECT_EQ(l.find("right"), std::string::npos) << l;
  }
}

TEST_F(Startup, UnreachableServerAtSignInEndsWithItsMessage) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-good"));
  ui_.logins = {{"ann@example.com", "right", "signin"}};
  // The terms come through; then the server goes away.
  server_->OnRequest([this](const provider::HTTPRequest& req) {
    if (req.Target == "/agent/v1/terms") return api(req);
    return provider::HTTPResponse{503, "maintenance"};
  });
  RunStartup({});
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(client::LoadToken(dir_).empty()) << "a token the server did not confirm is kept";
  ASSERT_EQ(ui_.loginCalls.size(), 1u);
  ASSERT_EQ(ui_.infos.size(), 1u);
  EXPECT_EQ(ui_.infos[0].rfind("Remote Support|Could not reach the support server: ", 0), 0u) << ui_.infos[0];
  EXPECT_EQ(Logged("sign-in failed"), 1);
}

TEST_F(Startup, CodeTypedInTheFormRunsTheCodeFlow) {
  ASSERT_FALSE(client::SaveToken(dir_, "tok-good"));
  ui_.intakes.push_back({proto::Intake{}, "654321"});
  RunStartup({});
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().Code, "654321");
  EXPECT_FALSE(conn->Hello().Request);
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "client.json"));
}

TEST_F(Startup, ResumeTakesAFreshMarkerAndNeverShowsTheTerms) {
  resume::Marker m;
  m.SessionID = kSID;
  m.TermsVersion = "v2";
  ASSERT_FALSE(resume::write(dir_, r_.exe, m));
#ifndef _WIN32
  // The Linux restart entry; the Windows one (RunOnce) has tests of its own.
  std::filesystem::path entry = dir_ / "config" / "autostart" / "zelk-resume.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
#endif
  server_->OnHello([](const proto::Hello& h) -> std::optional<proto::Envelope> {
    proto::HelloOK ok;
    ok.SessionID = h.ResumeSID;
    ok.Resumed = true;
    return Msg(proto::kTypeHelloOK, "", ok);
  });
  RunStartup({"", "auto"});
  auto conn = Conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Hello().ResumeSID, kSID);
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(entry)) << "the restart entry outlived the restart";
#endif
  EndFromServer(conn, "tech_ended");
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(ui_.terms.empty());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(ui_.infos, std::vector<std::string>{kEnded});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "resume.json"));
}

TEST_F(Startup, ResumeWithoutAUsableMarkerEndsSilently) {
  struct Case {
    std::string arg;
    bool marker;
    std::string err;
  } cases[] = {
      {"auto", false, R"("err":"nothing to resume")"},
      {"0f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b", true, R"("err":null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    if (c.marker) {
      ASSERT_FALSE(resume::Arm(dir_, r_.exe, kSID));
    }
    done_ = false;
    RunStartup({"", c.arg});
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(logs_->Contains(R"("msg":"nothing to resume","arg":")" + c.arg + "\"," + c.err));
    EXPECT_TRUE(ui_.infos.empty());
    EXPECT_TRUE(ui_.terms.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "resume.json"));
  }
  EXPECT_EQ(server_->ConnCount(), 0);
}

}  // namespace
}  // namespace zelk::app
