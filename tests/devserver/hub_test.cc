// The dev server in process against real session clients (the agent's own Client with
// its remote operations) and C++ consoles: codes, the queue and its hand-over, consent,
// the relay in both directions, isolation between technicians, rejoining, refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/fsutil.h"
#include "client/client.h"
#include "client/remote_ops.h"
#include "devserver/console_client.h"
#include "devserver/devserver.h"
#include "devserver/hello_limits.h"
#include "devserver/history.h"
#include "provider/messages.h"
#include "devserver/raw_agent.h"
#include "client/fakes.h"
#include "proto/frame.h"

namespace zelk::devserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::testing::FakeUI;
using testing::ConsoleClient;

std::string sha256hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : d) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

template <class T>
T payload(const ConsoleClient::In& m) {
  T t{};
  EXPECT_FALSE(m.Env.Decode(t)) << m.Data;
  return t;
}

// A session client as the attended flows make one, served by the real remote operations.
struct Agent {
  FakeUI ui;
  std::shared_ptr<client::Client> c = client::Client::New();
  std::thread runner;
  base::Error result;
  std::pair<base::Context, std::function<void()>> ctx = base::WithCancel(base::Background());
  std::atomic<bool> done{false};

  Agent(const DevServer& d, const std::string& host) {
    c->ServerURL = d.URL();
    c->Pins = {const_cast<DevServer&>(d).Pin()};
    auto k = proto::NewPrivateKey();
    EXPECT_TRUE(k);
    c->Key = *k;
    c->Version = "abc1234";
    c->UI = &ui;
    c->Log = base::Logger(std::make_shared<client::testing::CaptureSink>());
    c->OSVersion = "Test OS 1";
    c->Hostname = host;
    c->InitialMax = 100ms;
    c->TermsVersion = "dev-1";
    c->Handlers = std::make_shared<client::RemoteOps>();
  }
  void Run(std::string code = "") {
    runner = std::thread([this, code] {
      result = c->Run(ctx.first, code);
      done = true;
    });
  }
  bool WaitDone(std::chrono::milliseconds t = 15s) {
    auto end = std::chrono::steady_clock::now() + t;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done;
  }
  ~Agent() {
    ctx.second();
    if (runner.joinable()) runner.join();
  }
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zelk-devserver-hub-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    DevServerOptions o;
    o.Listen = "127.0.0.1:0";
    o.DataDir = dir;
    o.Grace = 3s;
    o.Log = base::Logger(logs);
    auto d = DevServer::Start(o);
    ASSERT_TRUE(d) << d.err().Text();
    dev = std::move(*d);
    for (auto [email, name] : {std::pair{"tess@example.test", "Tess Tech"}, {"tom@example.test", "Tom Tech"}}) {
      Account a{email, name, "", "", kRoleTechnician, {}, ""};
      ASSERT_FALSE(dev->AccountStore().Put(a, "password-1"));
    }
    Account cust{"ann@example.test", "Ann", "555", "Acme", kRoleCustomer, {}, ""};
    ASSERT_FALSE(dev->AccountStore().Put(cust, "password-2"));
    tess = Console("tess@example.test");
    tom = Console("tom@example.test");
  }
  void TearDown() override {
    tess.reset();
    tom.reset();
    if (dev) dev->Stop();
    fs::remove_all(dir);
  }

  std::unique_ptr<ConsoleClient> Console(const std::string& email) {
    auto token = testing::SignIn(dev->URL(), dev->Pin(), email, "password-1");
    EXPECT_TRUE(token) << token.err().Text();
    if (!token) return nullptr;
    auto c = ConsoleClient::Connect(dev->URL(), dev->Pin(), *token);
    EXPECT_TRUE(c) << c.err().Text();
    return c ? std::move(*c) : nullptr;
  }

  std::string CustomerToken() {
    auto t = testing::SignIn(dev->URL(), dev->Pin(), "ann@example.test", "password-2", "/agent/v1/client/login");
    EXPECT_TRUE(t) << t.err().Text();
    return t ? *t : "";
  }

  std::string IssueCode(ConsoleClient& c) {
    uint64_t id = c.Send("issue_code", "");
    auto m = c.Next([&](const ConsoleClient::In& m) { return m.Env.ReplyTo == id; }, 5s);
    EXPECT_TRUE(m && m->Env.Type == "code");
    return m ? payload<console::IssuedCode>(*m).Code : "";
  }

  // The technician's sessions once one is in the state.
  std::optional<console::SessionItem> WaitSession(ConsoleClient& c, const std::string& state,
                                                  std::chrono::milliseconds t = 10s) {
    std::optional<console::SessionItem> found;
    c.WaitFor(
        "sessions",
        [&](const ConsoleClient::In& m) {
          for (auto& s : payload<console::SessionsSnapshot>(m).Items) {
            if (s.State == state) found = s;
          }
          return found.has_value();
        },
        t);
    return found;
  }

  fs::path dir;
  std::shared_ptr<client::testing::CaptureSink> logs = std::make_shared<client::testing::CaptureSink>();
  std::unique_ptr<DevServer> dev;
  std::unique_ptr<ConsoleClient> tess, tom;
};

TEST_F(HubTest, CodeSessionRelaysEverythingToItsTechnicianOnly) {
  Agent agent(*dev, "PC-CODE");
  std::string code = IssueCode(*tess);
  ASSERT_EQ(code.size(), 6u);
  agent.Run(code);
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "code");
  EXPECT_EQ(s->Hostname, "PC-CODE");
  ASSERT_TRUE(agent.ui.WaitState("active", "Tess Tech"));
  std::string sid = s->SessionID;

  // A command: output streamed, then its exit.
  tess->Send("exec", sid, R"({"stream_id":"s1","cmd":"printf hello; printf oops >&2; exit 3","shell":"sh"})");
  std::string out;
  for (;;) {
    auto m = tess->Next([&](const auto& m) { return m.Env.Type == "exec_output" || m.Env.Type == "exec_exit"; }, 10s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Env.SID, sid);
    if (m->Env.Type == "exec_exit") {
      auto x = payload<proto::ExecExit>(*m);
      EXPECT_EQ(x.StreamID, "s1");
      EXPECT_EQ(x.ExitCode, 3);
      break;
    }
    auto o = payload<proto::ExecOutput>(*m);
    if (o.Stream == "stdout") out += o.Data;
  }
  EXPECT_EQ(out, "hello");

  // Chat both ways; the agent is told who wrote, by the server, not by the console.
  tess->Send("chat", sid, R"({"body":"hello there","sender_name":"Mallory"})");
  ASSERT_TRUE(agent.ui.WaitFor([&] { return !agent.ui.chats.empty(); }));
  agent.ui.With([&] {
    EXPECT_EQ(agent.ui.chats[0].Body, "hello there");
    EXPECT_EQ(agent.ui.chats[0].SenderName, "Tess Tech");
  });
  ASSERT_FALSE(agent.c->SendChat("hi back"));
  // (The console's own message came back as the answer to its request: the session's story.)
  auto chat = tess->Next([&](const auto& m) { return m.Env.Type == "chat" && m.Env.ReplyTo == 0; }, 5s);
  ASSERT_TRUE(chat);
  EXPECT_EQ(payload<proto::Chat>(*chat).Body, "hi back");

  // A listing answers the console's own request number.
  fs::path folder = dir / "files";
  fs::create_directories(folder);
  uint64_t listID = tess->Send("file_list", sid, "{\"path\":\"" + base::PathToUTF8(folder) + "\"}");
  auto list = tess->Next([&](const auto& m) { return m.Env.Type == "file_list_result"; }, 10s);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Env.ReplyTo, listID);

  // An upload in chunk frames behind the short number, then a download of the same file.
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 256);
  std::string dest = base::PathToUTF8(folder / "up.bin");
  tess->Send("file_put", sid,
             "{\"transfer_id\":11,\"path\":\"" + dest + "\",\"size\":" + std::to_string(content.size()) + "}");
  auto ready = tess->NextOfType("file_ack", 10s, sid);
  ASSERT_TRUE(ready);
  EXPECT_EQ(payload<proto::FileAck>(*ready).Status, "ready");
  for (uint32_t i = 0; i * 65536 < content.size(); ++i) {
    auto f = proto::EncodeFrame(s->Short, 11, i, std::string_view(content).substr(i * 65536, 65536));
    ASSERT_TRUE(f);
    ASSERT_FALSE(tess->SendBinary(be32(s->Short) + *f));
  }
  auto doneAck = tess->NextOfType("file_ack", 10s, sid);
  ASSERT_TRUE(doneAck);
  auto ack = payload<proto::FileAck>(*doneAck);
  EXPECT_EQ(ack.Status, "done") << ack.Error;
  EXPECT_EQ(ack.SHA256, sha256hex(content));

  tess->Send("file_get", sid, "{\"transfer_id\":12,\"path\":\"" + dest + "\"}");
  std::string got;
  for (;;) {
    auto m = tess->Next([](const auto& m) { return m.Binary || m.Env.Type == "file_ack"; }, 10s);
    ASSERT_TRUE(m);
    if (m->Binary) {
      ASSERT_GE(m->Data.size(), 20u);
      EXPECT_EQ(m->Data.substr(0, 4), be32(s->Short));
      auto f = proto::DecodeFrame(std::string_view(m->Data).substr(4));
      ASSERT_TRUE(f);
      EXPECT_EQ(f->TransferID, 12u);
      got += f->Data;
      continue;
    }
    auto a = payload<proto::FileAck>(*m);
    if (a.Status == "done") {
      EXPECT_EQ(a.SHA256, sha256hex(content));
      break;
    }
    ASSERT_EQ(a.Status, "ready");
  }
  EXPECT_EQ(got, content);

  // An upload cancelled after its first chunk: the cancel reaches the agent as its record
  // (a payload that is not one is refused here), the agent's "cancelled" comes back, and
  // the temporary file is gone.
  tess->Send("file_put", sid, "{\"transfer_id\":13,\"path\":\"" + base::PathToUTF8(folder / "half.bin") +
                                  "\",\"size\":300000}");
  auto halfReady = tess->NextOfType("file_ack", 10s, sid);
  ASSERT_TRUE(halfReady);
  ASSERT_EQ(payload<proto::FileAck>(*halfReady).Status, "ready");
  auto first = proto::EncodeFrame(s->Short, 13, 0, std::string(65536, 'h'));
  ASSERT_FALSE(tess->SendBinary(be32(s->Short) + *first));
  uint64_t bad = tess->Send("file_cancel", sid, R"({"transfer_id":"13"})");
  auto badAnswer = tess->Next([&](const auto& m) { return m.Env.ReplyTo == bad; }, 5s);
  ASSERT_TRUE(badAnswer);
  EXPECT_EQ(payload<proto::Error>(*badAnswer).Code, "bad_payload");
  tess->Send("file_cancel", sid, R"({"transfer_id":13,"path":"elsewhere"})");
  auto cancelled = tess->Next(
      [](const auto& m) { return m.Env.Type == "file_ack" && payload<proto::FileAck>(m).Status != "ready"; }, 10s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(payload<proto::FileAck>(*cancelled).TransferID, 13u);
  EXPECT_EQ(payload<proto::FileAck>(*cancelled).Status, "cancelled");
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "up.bin");

  // The other technician saw none of it and cannot reach the session.
  for (const auto& m : tom->Pending()) {
    EXPECT_TRUE(m.Env.Type == "queue" || m.Env.Type == "devices" || m.Env.Type == "sessions") << m.Data;
    if (m.Env.Type == "sessions") {
      EXPECT_TRUE(payload<console::SessionsSnapshot>(m).Items.empty());
    }
    EXPECT_FALSE(m.Binary);
  }
  uint64_t sneak = tom->Send("exec", sid, R"({"stream_id":"x","cmd":"true"})");
  auto refused = tom->Next([&](const auto& m) { return m.Env.ReplyTo == sneak; }, 5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Env.Type, "error");
  EXPECT_EQ(payload<proto::Error>(*refused).Code, "no_session");
  auto f = proto::EncodeFrame(s->Short, 11, 0, "x");
  ASSERT_FALSE(tom->SendBinary(be32(s->Short) + *f));
  auto refusedBin = tom->NextOfType("error", 5s);
  ASSERT_TRUE(refusedBin);
  EXPECT_EQ(payload<proto::Error>(*refusedBin).Code, "no_session");

  // The technician ends it; the agent hears why.
  tess->Send("end", sid);
  ASSERT_TRUE(agent.WaitDone());
  EXPECT_FALSE(agent.result) << agent.result.Text();
  EXPECT_EQ(agent.c->EndReason(), "ended by the technician");
  auto ended = WaitSession(*tess, "ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->EndReason, "ended by the technician");
}

TEST_F(HubTest, HelpRequestsWaitInLineAndAreHandedOver) {
  std::string token = CustomerToken();
  Agent first(*dev, "PC-1"), second(*dev, "PC-2");
  for (Agent* a : {&first, &second}) {
    a->c->Request = proto::Intake{"", token, "Ann", "Acme", "", "", "Printer", "it jams"};
  }
  first.Run();
  ASSERT_TRUE(first.ui.WaitState("queued", "1"));
  second.Run();
  ASSERT_TRUE(second.ui.WaitState("queued", "2"));

  std::string firstID;
  ASSERT_TRUE(tess->WaitFor(
      "queue",
      [&](const auto& m) {
        auto q = payload<console::QueueSnapshot>(m);
        if (q.Items.size() != 2) return false;
        EXPECT_EQ(q.Items[0].Hostname, "PC-1");
        EXPECT_EQ(q.Items[0].Type, "Printer");
        EXPECT_EQ(q.Items[1].Position, 2);
        firstID = q.Items[0].RequestID;
        return true;
      },
      10s));
  // Nothing of the account token reaches a console.
  for (const auto& m : tess->Pending()) EXPECT_EQ(m.Data.find(token), std::string::npos);

  tess->Send("take", "", "{\"request_id\":\"" + firstID + "\"}");
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "request");
  EXPECT_EQ(s->Name, "Ann");
  EXPECT_EQ(s->Description, "it jams");
  ASSERT_TRUE(first.ui.WaitState("active", "Tess Tech"));
  // The second moves up.
  ASSERT_TRUE(second.ui.WaitFor([&] {
    auto& st = second.ui.states;
    return st.size() >= 2 && st.back().state == "queued" && st.back().detail == "1";
  }));
  // A request already taken cannot be taken twice.
  uint64_t again = tom->Send("take", "", "{\"request_id\":\"" + firstID + "\"}");
  auto refused = tom->Next([&](const auto& m) { return m.Env.ReplyTo == again; }, 5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(payload<proto::Error>(*refused).Code, "no_request");

  // The customer ends it from the agent.
  first.c->End();
  ASSERT_TRUE(first.WaitDone());
  EXPECT_EQ(first.c->EndReason(), "client_ended");
  auto ended = WaitSession(*tess, "ended");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->EndReason, "the customer ended it");
}

TEST_F(HubTest, RefusesWhatItMustRefuse) {
  std::string token = CustomerToken();
  std::string code = IssueCode(*tess);
  struct Case {
    const char* name;
    std::function<void(Agent&)> setup;
    std::string code;
    const base::Error* want;
  };
  std::vector<Case> cases = {
      {"unknown code", [](Agent&) {}, "000000" == code ? "000001" : "000000", &client::ErrInvalidCode},
      {"old terms", [](Agent& a) { a.c->TermsVersion = "dev-0"; }, code, &client::ErrTermsRequired},
      {"no account", [](Agent& a) { a.c->Request = proto::Intake{"", "", "Ann", "", "", "", "Other", ""}; }, "",
       &client::ErrAccountRequired},
      {"bad account", [](Agent& a) { a.c->Request = proto::Intake{"", "nope", "Ann", "", "", "", "Other", ""}; }, "",
       &client::ErrAccountRequired},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Agent a(*dev, "PC-X");
    tc.setup(a);
    a.Run(tc.code);
    ASSERT_TRUE(a.WaitDone());
    EXPECT_TRUE(base::Is(a.result, *tc.want)) << a.result.Text();
  }
  // The code survived the refused attempts with old terms; used once, it is gone.
  Agent used(*dev, "PC-Y");
  used.Run(code);
  ASSERT_TRUE(used.ui.WaitSawState("active"));
  Agent again(*dev, "PC-Z");
  again.Run(code);
  ASSERT_TRUE(again.WaitDone());
  EXPECT_TRUE(base::Is(again.result, client::ErrInvalidCode)) << again.result.Text();

  // A session id is no key: another computer cannot join it.
  Agent stranger(*dev, "PC-S");
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  stranger.c->JoinSession = s->SessionID;
  stranger.Run();
  ASSERT_TRUE(stranger.WaitDone());
  EXPECT_FALSE(stranger.result);
  EXPECT_EQ(stranger.c->EndReason(), "session no longer exists");

  // Guessing codes is limited per source: after ten misses even a good code is refused.
  for (int i = 0; i < 8; ++i) {  // the unknown code and the used one above were two misses
    Agent g(*dev, "PC-G");
    g.Run(std::to_string(100000 + i));
    ASSERT_TRUE(g.WaitDone());
    ASSERT_TRUE(base::Is(g.result, client::ErrInvalidCode)) << g.result.Text();
  }
  Agent limited(*dev, "PC-L");
  limited.Run(IssueCode(*tess));
  ASSERT_TRUE(limited.WaitDone());
  EXPECT_TRUE(base::Is(limited.result, client::ErrRateLimited)) << limited.result.Text();
}

TEST_F(HubTest, LostAgentRejoinsWithinGraceAndDeclineEndsTheSession) {
  std::string code = IssueCode(*tess);
  testing::RawAgent raw(dev->URL(), dev->Pin());
  auto ok = raw.Hello(code, "", "dev-1");
  ASSERT_TRUE(ok) << ok.err().Text();
  std::string sid = ok->SessionID;
  ASSERT_FALSE(sid.empty());
  auto req = raw.NextOfType("session_request");
  ASSERT_TRUE(req);
  // Everything before consent is dropped, and malformed input is only logged.
  raw.SendText("not json at all");
  raw.SendText(R"({"type":"exec_output","payload":{"stream_id":"x","stream":"stdout","data":"sneaky"}})");
  raw.SendBinary(std::string(100, 'B'));
  raw.SendText(R"({"type":"hello","payload":{}})");
  raw.SendText(R"({"type":"session_consent","payload":{"approved":"yes"}})");
  raw.SendText(R"({"type":"session_consent","payload":{"approved":true}})");
  auto active = WaitSession(*tess, "active");
  ASSERT_TRUE(active);
  for (const auto& m : tess->Pending()) {
    EXPECT_NE(m.Env.Type, "exec_output");
    EXPECT_FALSE(m.Binary);
  }
  EXPECT_TRUE(logs->Contains("dropped an undecodable message"));

  // Gone, then back within the grace period: approved already, so at once active.
  raw.Drop();
  ASSERT_TRUE(WaitSession(*tess, "away"));
  testing::RawAgent back(dev->URL(), dev->Pin(), raw.Key());
  auto again = back.Hello("", sid, "");
  ASSERT_TRUE(again) << again.err().Text();
  EXPECT_TRUE(again->Resumed);
  EXPECT_EQ(again->SessionID, sid);
  ASSERT_TRUE(WaitSession(*tess, "active"));

  // Gone for longer than the grace period: the session ends.
  back.Drop();
  auto ended = WaitSession(*tess, "ended", 10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->EndReason, "the customer's computer did not come back");

  // A customer who declines ends the session; the agent is told.
  testing::RawAgent declines(dev->URL(), dev->Pin());
  auto ok2 = declines.Hello(IssueCode(*tess), "", "dev-1");
  ASSERT_TRUE(ok2);
  ASSERT_TRUE(declines.NextOfType("session_request"));
  declines.SendText(R"({"type":"session_consent","payload":{"approved":false}})");
  auto end = declines.NextOfType("session_end");
  ASSERT_TRUE(end);
  proto::SessionEnd e;
  ASSERT_FALSE(end->Decode(e));
  EXPECT_EQ(e.Reason, "declined by the customer");
}

TEST_F(HubTest, HostileInputIsRefusedAndTheServerGoesOn) {
  // A hello from a clock far off.
  testing::RawAgent late(dev->URL(), dev->Pin());
  auto r = late.Hello(IssueCode(*tess), "", "dev-1", -3600);
  ASSERT_FALSE(r);
  EXPECT_NE(r.err().Text().find("clock_skew"), std::string::npos) << r.err().Text();

  // A console without a token, then with garbage.
  auto anon = ConsoleClient::Connect(dev->URL(), dev->Pin(), "", false);
  ASSERT_TRUE(anon);
  (*anon)->Send("take", "", R"({"request_id":"x"})");
  auto err = (*anon)->NextOfType("error", 5s);
  ASSERT_TRUE(err);
  EXPECT_EQ(payload<proto::Error>(*err).Code, "unauthorized");
  ASSERT_TRUE((*anon)->Next([](const auto&) { return false; }, 5s) == std::nullopt);
  EXPECT_TRUE((*anon)->Closed());

  for (const char* junk : {"{", "[]", "null", R"({"type":"exec","sid":"nope","payload":{}})",
                           R"({"type":"launch_missiles"})", R"({"type":"take","payload":{"request_id":5}})",
                           R"({"type":"end","sid":"x"})"}) {
    SCOPED_TRACE(junk);
    ASSERT_FALSE(tess->SendRaw(junk));
    auto e = tess->NextOfType("error", 5s);
    ASSERT_TRUE(e);
  }
  ASSERT_FALSE(tess->SendBinary("xy"));
  ASSERT_TRUE(tess->NextOfType("error", 5s));
  ASSERT_FALSE(tess->SendBinary(be32(12345) + "payload"));
  ASSERT_TRUE(tess->NextOfType("error", 5s));

  // An oversize message closes that console only.
  ASSERT_FALSE(tom->SendRaw(std::string(8 << 20, ' ')));  // over the limit a clipboard text needs
  ASSERT_TRUE(tom->Next([](const auto&) { return false; }, 5s) == std::nullopt);
  EXPECT_TRUE(tom->Closed());

  // Still serving.
  std::string code = IssueCode(*tess);
  EXPECT_EQ(code.size(), 6u);
  auto fresh = Console("tom@example.test");
  ASSERT_TRUE(fresh);
}

// Mangled copies of real messages, from an agent inside a session and from its
// technician's console: each is refused or dropped, the server stays up, and the session
// still works afterwards.
TEST_F(HubTest, SurvivesAStormOfMangledMessages) {
  testing::RawAgent raw(dev->URL(), dev->Pin());
  auto ok = raw.Hello(IssueCode(*tess), "", "dev-1");
  ASSERT_TRUE(ok) << ok.err().Text();
  ASSERT_TRUE(raw.NextOfType("session_request"));
  raw.SendText(R"({"type":"session_consent","payload":{"approved":true}})");
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  const std::string sid = s->SessionID;
  const std::vector<std::string> agentSeeds = {
      R"({"type":"chat","payload":{"body":"hi"}})",
      R"({"type":"exec_output","payload":{"stream_id":"s","stream":"stdout","data":"x"}})",
      R"({"type":"file_list_result","reply_to":3,"payload":{"path":"/","sep":"/","entries":[]}})",
      R"({"type":"file_ack","payload":{"transfer_id":1,"status":"done","sha256":"ab"}})",
      R"({"type":"webrtc_offer","payload":{"viewer_id":"v","sdp":"v=0"}})",
  };
  const std::vector<std::string> consoleSeeds = {
      R"({"type":"chat","sid":")" + sid + R"(","id":1,"payload":{"body":"hello"}})",
      R"({"type":"exec","sid":")" + sid + R"(","id":2,"payload":{"stream_id":"a","cmd":"true"}})",
      R"({"type":"file_list","sid":")" + sid + R"(","id":3,"payload":{"path":"/"}})",
      R"({"type":"take","id":4,"payload":{"request_id":"req-1"}})",
      R"({"type":"screen_input","sid":")" + sid + R"(","payload":{"viewer_id":"v","event":{"t":"m"}}})",
  };
  std::mt19937 rng(20240917);
  auto mangle = [&](std::string m) {
    int edits = 1 + int(rng() % 4);
    for (int i = 0; i < edits && !m.empty(); ++i) {
      size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = char(rng() % 128); break;  // text frames stay valid UTF-8
        case 1: m.erase(at, 1 + rng() % 8); break;
        case 2: m.insert(at, std::string(1 + rng() % 4, char(rng() % 128))); break;
        default: m = m.substr(0, at); break;
      }
    }
    return m;
  };
  for (int i = 0; i < 400; ++i) {
    raw.SendText(mangle(agentSeeds[rng() % agentSeeds.size()]));
    ASSERT_FALSE(tess->SendRaw(mangle(consoleSeeds[rng() % consoleSeeds.size()])));
    if (i % 50 == 0) {
      std::string bin = mangle(be32(s->Short) + std::string(40, 'x'));
      raw.SendBinary(bin);
      ASSERT_FALSE(tess->SendBinary(bin.empty() ? "x" : bin));
    }
  }
  // Still serving this session, in both directions.
  tess->Send("chat", sid, R"({"body":"still there?"})");
  bool heard = false;
  while (!heard) {  // mangled copies that stayed valid chats came first
    auto got = raw.NextOfType("chat");
    ASSERT_TRUE(got);
    proto::Chat c;
    heard = !got->Decode(c) && c.Body == "still there?";
  }
  raw.SendText(R"({"type":"chat","payload":{"body":"yes"}})");
  ASSERT_TRUE(tess->Next(
      [&](const ConsoleClient::In& m) { return m.Env.Type == "chat" && m.Data.find("\"yes\"") != std::string::npos; },
      10s));
  EXPECT_TRUE(Console("tom@example.test"));
}

// An agent's answers reach the console only as their records: unknown fields are gone,
// and an answer whose fields have the wrong kinds never arrives (the console that asked
// hears that the answer could not be read).
TEST_F(HubTest, AgentAnswersReachTheConsoleOnlyAsTheirRecords) {
  testing::RawAgent raw(dev->URL(), dev->Pin());
  auto ok = raw.Hello(IssueCode(*tess), "", "dev-1");
  ASSERT_TRUE(ok) << ok.err().Text();
  ASSERT_TRUE(raw.NextOfType("session_request"));
  raw.SendText(R"({"type":"session_consent","payload":{"approved":true}})");
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  const std::string sid = s->SessionID;

  auto ask = [&]() -> uint64_t {
    tess->Send("file_list", sid, R"({"path":"/"})");
    auto req = raw.NextOfType("file_list");
    return req ? req->ID : 0;
  };
  // Extra fields, also inside the entries, are dropped.
  uint64_t id = ask();
  ASSERT_NE(id, 0u);
  raw.SendText(R"({"type":"file_list_result","reply_to":)" + std::to_string(id) +
               R"(,"payload":{"path":"/","sep":"/","innerHTML":"<meta http-equiv=refresh content=0;url=x>",)"
               R"("entries":[{"name":"a","path":"/a","is_dir":false,"size":1,"mod_time":"","mode":"",)"
               R"("srcdoc":"<b>"}]}})");
  auto list = tess->NextOfType("file_list_result", 5s, sid);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Data.find("innerHTML"), std::string::npos) << list->Data;
  EXPECT_EQ(list->Data.find("srcdoc"), std::string::npos) << list->Data;
  EXPECT_EQ(payload<proto::FileListResult>(*list).Entries.at(0).Name, "a");

  // An object where a text belongs: the console hears an error instead.
  id = ask();
  raw.SendText(R"({"type":"file_list_result","reply_to":)" + std::to_string(id) +
               R"(,"payload":{"path":"/","sep":"/","entries":[{"name":{"innerHTML":"<img src=x onerror=alert(1)>"}}]}})");
  auto refused = tess->Next([&](const auto& m) { return m.Env.Type == "error" || m.Env.Type == "file_list_result"; }, 5s);
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->Env.Type, "error") << refused->Data;
  EXPECT_EQ(payload<proto::Error>(*refused).Code, "bad_answer");

  // Unasked messages of the wrong kinds are dropped; the good one after them arrives alone.
  for (const char* bad : {R"({"type":"exec_output","payload":{"stream_id":"s","stream":"stdout","data":{"outerHTML":"x"}}})",
                          R"({"type":"exec_exit","payload":{"stream_id":"s","exit_code":"0","duration_ms":1}})",
                          R"({"type":"chat","payload":{"body":["<b>"]}})",
                          R"({"type":"sysinfo_result","payload":{"hostname":1}})"}) {
    raw.SendText(bad);
  }
  raw.SendText(R"({"type":"exec_output","payload":{"stream_id":"s","stream":"stdout","data":"fine","onclick":"x"}})");
  auto out = tess->Next(
      [&](const auto& m) {
        for (const char* t : {"exec_output", "exec_exit", "chat", "sysinfo_result"}) {
          if (m.Env.Type == t) return true;
        }
        return false;
      },
      5s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Env.Type, "exec_output");
  EXPECT_EQ(payload<proto::ExecOutput>(*out).Data, "fine");
  EXPECT_EQ(out->Data.find("onclick"), std::string::npos) << out->Data;

  // The input notice reaches the console as its record.
  raw.SendText(R"({"type":"input_notice","payload":{"viewer_id":"v1","text":"input blocked: the user's active )"
               R"(window runs as administrator","style":"x"}})");
  auto notice = tess->NextOfType("input_notice", 5s, sid);
  ASSERT_TRUE(notice);
  EXPECT_EQ(payload<proto::InputNotice>(*notice).Text, "input blocked: the user's active window runs as administrator");
  EXPECT_EQ(notice->Data.find("style"), std::string::npos) << notice->Data;
}

// Sign-out revokes the token and closes the consoles signed in with it; a new password
// closes the account's other consoles too. Other technicians stay signed in.
TEST_F(HubTest, SignOutAndANewPasswordEndTheConsoles) {
  auto token = testing::SignIn(dev->URL(), dev->Pin(), "tess@example.test", "password-1");
  ASSERT_TRUE(token);
  auto c1 = ConsoleClient::Connect(dev->URL(), dev->Pin(), *token);
  auto c2 = ConsoleClient::Connect(dev->URL(), dev->Pin(), *token);
  ASSERT_TRUE(c1 && c2);
  auto out = testing::Call(dev->URL(), dev->Pin(), "POST", "/console/api/logout", "", *token);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Status, 200) << out->Body;
  for (auto* c : {c1->get(), c2->get()}) {
    EXPECT_FALSE(c->Next([](const auto&) { return false; }, 3s));
    EXPECT_TRUE(c->Closed());
  }
  EXPECT_FALSE(ConsoleClient::Connect(dev->URL(), dev->Pin(), *token));
  auto again = testing::Call(dev->URL(), dev->Pin(), "POST", "/console/api/code", "", *token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, 401);

  // A new password (as the command line sets it) ends the account's open consoles within a tick.
  Account a{"tess@example.test", "Tess Tech", "", "", kRoleTechnician, {}, ""};
  ASSERT_FALSE(dev->AccountStore().Put(a, "password-new"));
  EXPECT_FALSE(tess->Next([](const auto&) { return false; }, 4s));
  EXPECT_TRUE(tess->Closed());
  EXPECT_FALSE(tom->Closed());
  EXPECT_TRUE(IssueCode(*tom).size() == 6);
}

// Help requests have bounds: the size of every field, two in line per account and five
// per address; the refusals say why.
TEST_F(HubTest, HelpRequestsAreBounded) {
  std::string token = CustomerToken();
  auto request = [&](std::string description) {
    return [token, description](proto::Hello& h) {
      h.Request = proto::Intake{"", token, "Ann", "Acme", "", "", "Printer", description};
    };
  };
  testing::RawAgent big(dev->URL(), dev->Pin());
  auto r = big.Hello("", "", "dev-1", 0, request(std::string(kMaxDescription + 1, 'x')));
  ASSERT_FALSE(r);
  EXPECT_NE(r.err().Text().find("request_too_large: the description is too long (at most 4000 characters)"),
            std::string::npos)
      << r.err().Text();
  testing::RawAgent hugeHost(dev->URL(), dev->Pin());
  r = hugeHost.Hello("", "", "dev-1", 0, [](proto::Hello& h) { h.Hostname = std::string(3 << 20, 'h'); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.err().Text().find("request_too_large: the computer name is too long"), std::string::npos);

  testing::RawAgent one(dev->URL(), dev->Pin()), two(dev->URL(), dev->Pin()), three(dev->URL(), dev->Pin());
  ASSERT_TRUE(one.Hello("", "", "dev-1", 0, request(std::string(kMaxDescription, 'd'))));
  ASSERT_TRUE(two.Hello("", "", "dev-1", 0, request("second")));
  r = three.Hello("", "", "dev-1", 0, request("third"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.err().Text().find("rate_limited: you have help requests waiting already"), std::string::npos)
      << r.err().Text();
  // The first computer coming back keeps its place, it is no new request.
  testing::RawAgent oneAgain(dev->URL(), dev->Pin(), one.Key());
  one.Drop();
  EXPECT_TRUE(oneAgain.Hello("", "", "dev-1", 0, request("again")));
}

// A console opened later (a reload, a second tab) is sent the session's story, numbered,
// before the live events: the technician's own chat and commands as well as the agent's.
TEST_F(HubTest, ALaterConsoleGetsTheSessionsStoryThenLiveEvents) {
  Agent agent(*dev, "PC-STORY");
  agent.Run(IssueCode(*tess));
  auto s = WaitSession(*tess, "active");
  ASSERT_TRUE(s);
  std::string sid = s->SessionID;
  uint64_t chatID = tess->Send("chat", sid, R"({"body":"first"})");
  auto echo = tess->Next([&](const auto& m) { return m.Env.ReplyTo == chatID; }, 5s);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Env.Type, "chat");
  EXPECT_GT(echo->Env.ID, 0u) << "the echo carries the event's number";
  ASSERT_FALSE(agent.c->SendChat("hi"));
  ASSERT_TRUE(tess->Next([&](const auto& m) { return m.Env.Type == "chat" && m.Env.ReplyTo == 0; }, 5s));
  tess->Send("exec", sid, R"({"stream_id":"s9","cmd":"printf story","shell":"sh"})");
  ASSERT_TRUE(tess->NextOfType("exec_exit", 10s, sid));

  auto later = Console("tess@example.test");
  ASSERT_TRUE(later);
  std::vector<std::string> story;
  uint64_t last = 0;
  while (story.empty() || story.back() != "exec_exit") {
    auto m = later->Next([&](const auto& m) { return m.Env.SID == sid && m.Env.ID > 0; }, 5s);
    ASSERT_TRUE(m) << "the story so far: " << ::testing::PrintToString(story);
    EXPECT_GT(m->Env.ID, last) << "numbered in order";
    last = m->Env.ID;
    std::string entry = m->Env.Type;
    if (m->Env.Type == "chat") entry += " " + payload<proto::Chat>(*m).SenderType + " " + payload<proto::Chat>(*m).Body;
    if (m->Env.Type == "exec_output") entry += " " + payload<proto::ExecOutput>(*m).Data;
    if (m->Env.Type != "notice") story.push_back(entry);
  }
  EXPECT_EQ(story, (std::vector<std::string>{"chat technician first", "chat customer hi", "exec",
                                             "exec_output story", "exec_exit"}));
  // Then live: what one console does, the other sees, numbered after the story.
  tess->Send("chat", sid, R"({"body":"live"})");
  auto live = later->Next([&](const auto& m) { return m.Env.Type == "chat"; }, 5s);
  ASSERT_TRUE(live);
  EXPECT_EQ(payload<proto::Chat>(*live).Body, "live");
  EXPECT_GT(live->Env.ID, last);
  EXPECT_EQ(live->Env.ReplyTo, 0u);
}

// A command's output is kept up to its bound: the story keeps the newest, and the
// session's other events stay.
TEST(SessionHistoryTest, OutputIsBoundedPerCommandNewestKept) {
  SessionHistory h;
  proto::Envelope chat = proto::NewEnvelope(proto::kTypeChat, "s");
  h.Add(chat);
  std::string piece(64 << 10, 'x');
  for (int i = 0; i < 40; ++i) {
    auto env = provider::Msg(proto::kTypeExecOutput, "s", proto::ExecOutput{"c1", "stdout", piece + std::to_string(i)});
    h.Add(env);
  }
  proto::Envelope hb = proto::NewEnvelope(proto::kTypeHeartbeat, "s");
  h.Add(hb);
  EXPECT_EQ(hb.ID, 0u) << "not part of the story";
  size_t output = 0;
  for (const auto& e : h.Events()) output += e.Output ? e.Text.size() : 0;
  EXPECT_LE(output, SessionHistory::kOutputPerCommand);
  EXPECT_GT(output, SessionHistory::kOutputPerCommand / 2);
  EXPECT_EQ(h.Events().front().Seq, 1u) << "the chat stays";
  EXPECT_NE(h.Events().back().Text.find(piece + "39"), std::string::npos) << "the newest output stays";
}

}  // namespace
}  // namespace zelk::devserver
