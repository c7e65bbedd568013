#include "provider/server.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/context.h"
#include "net/https.h"
#include "net/tls.h"
#include "net/websocket.h"
#include "proto/signing.h"
#include "provider/hello.h"
#include "testutil/env.h"

namespace zelk::provider {
namespace {

using namespace std::chrono_literals;
using Socket = std::shared_ptr<net::WebSocket>;

constexpr milliseconds kWait = 5s;

// One read within timeout (a read cut short by its time limit closes the socket).
base::Result<net::Message> ReadFor(const Socket& ws, milliseconds timeout) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout);
  auto m = ws->Read(ctx);
  cancel();
  return m;
}

// The close message a read ended with; null when it ended otherwise.
const net::ClosedByPeer* ClosedBy(const base::Result<net::Message>& m) {
  return m.ok() ? nullptr : base::As<net::ClosedByPeer>(m.err());
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ClearProxies();
    auto s = Server::Start();
    ASSERT_TRUE(s) << s.err().Text();
    server = std::move(*s);
    auto k = proto::NewPrivateKey();
    ASSERT_TRUE(k);
    key = *k;
  }

  base::Result<Socket> DialAt(const std::string& target) {
    auto url = net::ParseURL(server->URL() + target);
    auto tls = net::TLSConfig({server->Pin()});
    if (!url || !tls) return base::NewError("bad test set-up");
    return net::DialWebSocket(base::Background(), *url, *tls);
  }

  Socket Dial(const std::string& target = "/agent/v1/ws") {
    auto ws = DialAt(target);
    EXPECT_TRUE(ws) << ws.err().Text();
    return ws ? *ws : nullptr;
  }

  // The status of a refused upgrade; 0 when the dial did not fail that way.
  int RefusedStatus(const std::string& target = "/agent/v1/ws") {
    auto ws = DialAt(target);
    auto* refused = ws ? nullptr : base::As<net::UpgradeRefused>(ws.err());
    return refused ? refused->Status : 0;
  }

  static bool Write(const Socket& ws, std::string_view text) { return !ws->WriteText(base::Background(), text); }

  proto::Hello SignedHello(std::string code, std::string resumeSID = "", bool request = false) {
    proto::Hello h;
    h.ProtocolVersion = 1;
    h.AgentVersion = "abc1234";
    h.OS = "linux";
    h.Arch = "amd64";
    h.Hostname = "PC1";
    h.Mode = "attended";
    h.Code = std::move(code);
    h.ResumeSID = std::move(resumeSID);
    if (request) h.Request = proto::Intake{.Name = "Ann", .Type = "Printer"};
    h.Timestamp = 1700000000;
    EXPECT_FALSE(proto::SignHello(h, key));
    return h;
  }

  static std::string HelloText(const proto::Hello& h) {
    return proto::EncodeEnvelope(proto::NewEnvelope(proto::kTypeHello, "", h));
  }

  static proto::Envelope ReadEnvelope(const Socket& ws) {
    auto m = ReadFor(ws, kWait);
    EXPECT_TRUE(m && !m->Binary) << (m ? "binary message" : m.err().Text());
    if (!m) return {};
    auto env = proto::DecodeEnvelope(m->Data);
    EXPECT_TRUE(env) << m->Data;
    return env ? *env : proto::Envelope{};
  }

  struct Agent {
    Socket client;
    std::shared_ptr<AgentConn> conn;
    proto::Envelope answer;
  };

  // Dials, says hello and reads the first answer.
  Agent Connect(const proto::Hello& h, const std::string& target = "/agent/v1/ws") {
    Agent a;
    a.client = Dial(target);
    if (!a.client) return a;
    EXPECT_TRUE(Write(a.client, HelloText(h)));
    a.answer = ReadEnvelope(a.client);
    a.conn = server->NextConn(kWait);
    EXPECT_TRUE(a.conn);
    return a;
  }

  testutil::ScopedEnv env;
  std::unique_ptr<Server> server;
  std::string key;
};

TEST_F(ServerTest, AcceptsSignedHelloUnderAnyPathPrefix) {
  EXPECT_EQ(server->URL(), "https://127.0.0.1:" + std::to_string(server->Port()));
  int n = 0;
  for (std::string target : {"/agent/v1/ws", "/help/agent/v1/ws", "/help/agent/v1/ws?tenant=7"}) {
    SCOPED_TRACE(target);
    proto::Hello h = SignedHello("123456");
    Agent a = Connect(h, target);
    ASSERT_TRUE(a.conn);
    EXPECT_EQ(a.conn->Target(), target);
    EXPECT_TRUE(a.conn->HasHello());
    EXPECT_TRUE(a.conn->SignatureValid());
    EXPECT_EQ(HelloText(a.conn->Hello()), HelloText(h));

    ASSERT_EQ(a.answer.Type, "hello_ok");
    proto::HelloOK ok;
    ASSERT_FALSE(a.answer.Decode(ok));
    EXPECT_EQ(ok.SessionID.size(), 36u);  // UUID form
    EXPECT_EQ(a.conn->SID(), ok.SessionID);
    ASSERT_TRUE(a.conn->Answer());
    EXPECT_EQ(proto::EncodeEnvelope(*a.conn->Answer()), proto::EncodeEnvelope(a.answer));
    EXPECT_EQ(server->ConnCount(), ++n);
  }

  for (std::string target : {"/agent/v1/wsx", "/agent/v1/ws/", "/other", "/agent/v1/jump"}) {
    EXPECT_EQ(RefusedStatus(target), 404) << target;
  }
  EXPECT_EQ(server->ConnCount(), n);
}

TEST_F(ServerTest, TamperedHelloIsAnsweredWithBadSignatureAndClosed) {
  proto::Hello h = SignedHello("123456");
  h.Hostname = "PC2";
  Agent a = Connect(h);
  ASSERT_TRUE(a.conn);
  ASSERT_EQ(a.answer.Type, "error");
  auto e = proto::Envelope(a.answer);
  proto::Error body;
  ASSERT_FALSE(e.Decode(body));
  EXPECT_EQ(body.Code, "bad_signature");
  EXPECT_FALSE(body.Message.empty());

  auto end = ReadFor(a.client, kWait);
  ASSERT_TRUE(ClosedBy(end)) << (end ? "a message" : end.err().Text());
  EXPECT_EQ(ClosedBy(end)->Code, 1008);

  EXPECT_TRUE(a.conn->HasHello());
  EXPECT_FALSE(a.conn->SignatureValid());
  EXPECT_EQ(a.conn->Hello().Hostname, "PC2");
  EXPECT_EQ(a.conn->Answer()->Type, "error");
  EXPECT_EQ(a.conn->SID(), "");
  EXPECT_TRUE(a.conn->WaitClosed(kWait));
}

TEST_F(ServerTest, FirstMessageMustBeAHello) {
  for (std::string first : {std::string("not json"), proto::EncodeEnvelope(Msg("chat", "", proto::Chat{.Body = "hi"})),
                            std::string(R"({"type":"hello","payload":{"ts":"42"}})")}) {
    SCOPED_TRACE(first);
    auto c = Dial();
    ASSERT_TRUE(c);
    ASSERT_TRUE(Write(c, first));
    proto::Envelope answer = ReadEnvelope(c);
    proto::Error body;
    ASSERT_FALSE(answer.Decode(body));
    EXPECT_EQ(answer.Type, "error");
    EXPECT_EQ(body.Code, "bad_hello");
    auto conn = server->NextConn(kWait);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->HasHello());
    ASSERT_EQ(conn->All().size(), 1u);
    EXPECT_EQ(conn->All()[0].Raw, first);
    auto end = ReadFor(c, kWait);
    ASSERT_TRUE(ClosedBy(end)) << (end ? "a message" : end.err().Text());
    EXPECT_EQ(ClosedBy(end)->Code, 1008);
    EXPECT_TRUE(conn->WaitClosed(kWait));
  }
}

TEST_F(ServerTest, DefaultAnswerByKindOfHello) {
  Agent queued = Connect(SignedHello("", "", true));
  proto::HelloOK ok;
  ASSERT_FALSE(queued.answer.Decode(ok));
  EXPECT_EQ(queued.answer.Type, "hello_ok");
  EXPECT_EQ(ok.SessionID, "");
  EXPECT_EQ(queued.conn->SID(), "");

  Agent resumed = Connect(SignedHello("", "sess-1"));
  ASSERT_FALSE(resumed.answer.Decode(ok));
  EXPECT_EQ(ok.SessionID, "sess-1");
  EXPECT_EQ(resumed.conn->SID(), "sess-1");
}

TEST_F(ServerTest, OtherPathsGoToTheRequestHandler) {
  auto tls = net::TLSConfig({server->Pin()});
  ASSERT_TRUE(tls);
  net::HTTPClient http(*tls, 5s);
  auto get = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto url = net::ParseURL(server->URL() + target);
    EXPECT_TRUE(url);
    return http.Do(base::Background(),
                   net::Request{method, *url, {{"Authorization", "Bearer t-1"}}, body}, 1 << 16);
  };

  auto none = get("GET", "/agent/v1/terms", "");
  ASSERT_TRUE(none) << none.err().Text();
  EXPECT_EQ(none->Status, 404);

  HTTPRequest seen;
  server->OnRequest([&](const HTTPRequest& r) {
    seen = r;
    return JSONResponse(200, R"({"ok":true})");
  });
  auto answer = get("POST", "/agent/v1/client/login?x=1", R"({"email":"a@b"})");
  ASSERT_TRUE(answer) << answer.err().Text();
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, R"({"ok":true})");
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Target, "/agent/v1/client/login?x=1");
  EXPECT_EQ(seen.Authorization, "Bearer t-1");
  EXPECT_EQ(seen.Body, R"({"email":"a@b"})");
  // The session socket stays the socket's.
  EXPECT_EQ(RefusedStatus("/agent/v1/ws"), 0);
}

TEST_F(ServerTest, HelloHandlerChoosesTheAnswer) {
  std::atomic<int> calls = 0;
  server->OnHello([&](const proto::Hello& h) -> std::optional<proto::Envelope> {
    ++calls;
    if (h.Code == "000000") return ErrorMessage("invalid_code", "no such code");
    if (h.Code == "111111") return std::nullopt;
    return Msg("hello_ok", "s9", proto::HelloOK{.DeviceID = "d1", .SessionID = "s9", .Short = 9, .Resumed = true});
  });

  Agent refused = Connect(SignedHello("000000"));
  proto::Error body;
  ASSERT_FALSE(refused.answer.Decode(body));
  EXPECT_EQ(refused.answer.Type, "error");
  EXPECT_EQ(body.Code, "invalid_code");
  // The test decides what follows an answer it chose: the connection stays open.
  EXPECT_TRUE(Write(refused.client, R"({"type":"heartbeat","payload":{}})"));
  EXPECT_TRUE(refused.conn->Next(kWait, true));

  Agent silent;
  silent.client = Dial();
  ASSERT_TRUE(silent.client);
  ASSERT_TRUE(Write(silent.client, HelloText(SignedHello("111111"))));
  silent.conn = server->NextConn(kWait);
  ASSERT_TRUE(silent.conn);
  auto nothing = ReadFor(silent.client, 200ms);
  EXPECT_TRUE(!nothing && base::Is(nothing.err(), base::ErrDeadlineExceeded)) << (nothing ? "a message" : nothing.err().Text());
  EXPECT_FALSE(silent.conn->Answer());

  Agent chosen = Connect(SignedHello("222222"));
  proto::HelloOK ok;
  ASSERT_FALSE(chosen.answer.Decode(ok));
  EXPECT_EQ(ok.Short, 9u);
  EXPECT_TRUE(ok.Resumed);
  EXPECT_EQ(chosen.conn->SID(), "s9");
  EXPECT_EQ(calls, 3);

  server->OnHello(nullptr);  // back to the default
  Agent queued = Connect(SignedHello("", "", true));
  EXPECT_EQ(queued.answer.Type, "hello_ok");
  EXPECT_EQ(calls, 3);
}

TEST_F(ServerTest, RecordsWhatTheAgentSendsAndSendsNumberedMessages) {
  Agent a = Connect(SignedHello("123456"));
  ASSERT_TRUE(a.conn);
  const Socket& c = a.client;
  auto ctx = base::Background();
  const std::string heartbeat = R"({"type":"heartbeat","sid":"x","id":1,"payload":{}})";
  const std::string chat = R"({"type":"chat","sid":"x","id":2,"payload":{"body":"hello"}})";
  const std::string result = R"({"type":"sysinfo_result","sid":"x","id":3,"reply_to":41,"payload":{}})";
  const std::string binary("\x00\x01\x02", 3);
  ASSERT_TRUE(Write(c, heartbeat));
  ASSERT_TRUE(Write(c, chat));
  ASSERT_FALSE(c->WriteBinary(ctx, binary));
  ASSERT_TRUE(Write(c, "not json"));
  ASSERT_TRUE(Write(c, result));

  // Out of order by type: the rest stays for later calls.
  auto r = a.conn->NextReplyTo(41, kWait);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Raw, result);
  r = a.conn->Next(kWait);  // the heartbeat is left aside
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Env.Type, "chat");
  auto body = r->Payload<proto::Chat>();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Body, "hello");
  r = a.conn->Next(kWait);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Binary);
  EXPECT_EQ(r->Raw, binary);
  EXPECT_FALSE(r->Payload<proto::Chat>());
  r = a.conn->Next(kWait);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Decoded());
  EXPECT_EQ(r->Raw, "not json");
  EXPECT_FALSE(a.conn->Next(50ms));
  r = a.conn->NextOfType("heartbeat", kWait);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Raw, heartbeat);
  EXPECT_FALSE(a.conn->Next(50ms, true));

  auto all = a.conn->All();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].Env.Type, "hello");
  EXPECT_EQ(all[1].Raw, heartbeat);
  EXPECT_EQ(all[5].Raw, result);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].At, all[i].At);

  // Technician messages carry the session and rising numbers.
  auto id1 = a.conn->SendTech("sysinfo");
  auto id2 = a.conn->SendTech("exec", proto::Exec{.StreamID = "st1", .Cmd = "echo hi"});
  ASSERT_TRUE(id1);
  ASSERT_TRUE(id2);
  EXPECT_EQ(*id2, *id1 + 1);
  proto::Envelope e1 = ReadEnvelope(c), e2 = ReadEnvelope(c);
  EXPECT_EQ(e1.Type, "sysinfo");
  EXPECT_EQ(e1.ID, *id1);
  EXPECT_EQ(e1.SID, a.conn->SID());
  EXPECT_EQ(e2.ID, *id2);
  EXPECT_EQ(e2.Payload.text(), R"({"stream_id":"st1","cmd":"echo hi"})");

  ASSERT_FALSE(a.conn->SendRaw("{broken"));
  ASSERT_FALSE(a.conn->SendBinary(binary));
  auto f = ReadFor(c, kWait);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Data, "{broken");
  f = ReadFor(c, kWait);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Binary);
  EXPECT_EQ(f->Data, binary);
}

TEST_F(ServerTest, AgentCloseIsRecordedWithItsStatusAndTime) {
  Agent a = Connect(SignedHello("123456"));
  ASSERT_TRUE(a.conn);
  ASSERT_TRUE(Write(a.client, R"({"type":"session_end","id":1,"payload":{"reason":"client_ended"}})"));
  auto end = a.conn->NextOfType("session_end", kWait);
  ASSERT_TRUE(end);
  EXPECT_FALSE(a.conn->ClosedAt());
  ASSERT_FALSE(a.client->Close(1000, "client ended"));
  ASSERT_TRUE(a.conn->WaitClosed(kWait));
  EXPECT_EQ(a.conn->CloseCode(), 1000);
  EXPECT_EQ(a.conn->CloseReason(), "client ended");
  ASSERT_TRUE(a.conn->ClosedAt());
  EXPECT_GE(*a.conn->ClosedAt(), end->At);
  EXPECT_FALSE(a.conn->Next(kWait));  // at once: nothing more can come
  EXPECT_TRUE(a.conn->Send(Msg("chat")));
}

TEST_F(ServerTest, ServerCloseAndDrop) {
  Agent closed = Connect(SignedHello("123456"));
  ASSERT_TRUE(closed.conn);
  ASSERT_FALSE(closed.conn->Send(Msg("session_end", closed.conn->SID(), proto::SessionEnd{"tech_ended"})));
  closed.conn->Close(4001, "bye");
  EXPECT_EQ(ReadEnvelope(closed.client).Type, "session_end");  // messages sent before the close come first
  auto end = ReadFor(closed.client, kWait);
  ASSERT_TRUE(ClosedBy(end)) << (end ? "a message" : end.err().Text());
  EXPECT_EQ(ClosedBy(end)->Code, 4001);
  EXPECT_EQ(ClosedBy(end)->Reason, "bye");
  EXPECT_TRUE(closed.conn->WaitClosed(kWait));

  Agent dropped = Connect(SignedHello("123456"));
  ASSERT_TRUE(dropped.conn);
  dropped.conn->Drop();
  end = ReadFor(dropped.client, kWait);
  ASSERT_FALSE(end);
  EXPECT_FALSE(ClosedBy(end)) << end.err().Text();
  EXPECT_FALSE(base::Is(end.err(), base::ErrDeadlineExceeded));
  EXPECT_TRUE(dropped.conn->WaitClosed(kWait));
  EXPECT_FALSE(dropped.conn->CloseCode());
  EXPECT_TRUE(dropped.conn->Send(Msg("chat")));
}

TEST_F(ServerTest, RefusedAndDroppedConnectionsCountAsAttempts) {
  for (int status : {401, 403}) {
    server->RefuseUpgrades(status);
    EXPECT_EQ(RefusedStatus(), status);
  }
  server->RefuseUpgrades(0);
  server->DropConnections(true);
  auto cut = DialAt("/agent/v1/ws");
  ASSERT_FALSE(cut);
  EXPECT_FALSE(base::As<net::UpgradeRefused>(cut.err())) << cut.err().Text();
  EXPECT_EQ(server->ConnCount(), 0);
  EXPECT_FALSE(server->NextConn(50ms));

  server->DropConnections(false);
  Agent a = Connect(SignedHello("123456"));
  EXPECT_TRUE(a.conn);
  EXPECT_EQ(server->ConnCount(), 1);
  auto attempts = server->Attempts();
  ASSERT_EQ(attempts.size(), 4u);
  for (size_t i = 1; i < attempts.size(); ++i) EXPECT_LE(attempts[i - 1], attempts[i]);
}

TEST_F(ServerTest, StopCutsConnectionsAndAStartOnTheSamePortServesTheSameKey) {
  Agent a = Connect(SignedHello("123456"));
  ASSERT_TRUE(a.conn);
  ASSERT_TRUE(Write(a.client, R"({"type":"chat","id":1,"payload":{"body":"x"}})"));
  ASSERT_TRUE(a.conn->NextOfType("chat", kWait));
  TLSIdentity identity = server->Identity();
  uint16_t port = server->Port();
  std::string pin = server->Pin();

  server->Stop();
  server->Stop();
  auto end = ReadFor(a.client, kWait);
  ASSERT_FALSE(end);
  EXPECT_FALSE(base::Is(end.err(), base::ErrDeadlineExceeded)) << end.err().Text();
  EXPECT_TRUE(a.conn->WaitClosed(kWait));
  EXPECT_TRUE(a.conn->Send(Msg("chat")));
  EXPECT_EQ(a.conn->All().size(), 2u);
  server.reset();
  EXPECT_EQ(a.conn->All().size(), 2u);  // what was recorded outlives the server

  auto again = Server::Start(ServerOptions{.Identity = identity, .Port = port});
  ASSERT_TRUE(again) << again.err().Text();
  server = std::move(*again);
  EXPECT_EQ(server->Pin(), pin);
  Agent b = Connect(SignedHello("", a.conn->SID()));
  ASSERT_TRUE(b.conn);
  EXPECT_EQ(b.conn->SID(), a.conn->SID());
}

// An upgrade that never says hello is closed once its time is up, and counts as an
// ended connection without a hello.
TEST(ServerLimits, AgentSocketWithoutHelloIsClosed) {
  auto s = Server::Start({.HelloTimeout = 300ms});
  ASSERT_TRUE(s) << s.err().Text();
  auto url = net::ParseURL((*s)->URL() + "/agent/v1/ws");
  auto tls = net::TLSConfig({(*s)->Pin()});
  ASSERT_TRUE(url && tls);
  auto ws = net::DialWebSocket(base::Background(), *url, *tls);
  ASSERT_TRUE(ws) << ws.err().Text();
  auto start = Clock::now();
  EXPECT_FALSE(ReadFor(*ws, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  auto conn = (*s)->NextConn(kWait);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->HasHello());
  EXPECT_TRUE(conn->ClosedAt());
}

}  // namespace
}  // namespace zelk::provider
