// Enrolled computers against the dev server in process, with the agent's own enrollment
// and presence code: an install code from a console enrolls a computer (its certificate
// checked with the openssl command against the dev CA), the computer shows online, and a
// technician's "open" runs an unattended session in it. Codes are single-use; a
// certificate from another CA is no way in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/fsutil.h"
#include "client/client.h"
#include "client/fakes.h"
#include "client/remote_ops.h"
#include "devserver/console_client.h"
#include "devserver/devserver.h"
#include "jump/certificate.h"
#include "jump/enroll.h"
#include "jump/presence.h"
#include "proto/signing.h"
#include "provider/device_ca.h"

namespace zelk::devserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConsoleClient;

std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

template <class T>
T payload(const ConsoleClient::In& m) {
  T t{};
  EXPECT_FALSE(m.Env.Decode(t)) << m.Data;
  return t;
}

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zelk-devserver-devices-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    DevServerOptions o;
    o.Listen = "127.0.0.1:0";
    o.DataDir = dir / "server";
    o.Log = base::Logger(std::make_shared<client::testing::CaptureSink>());
    auto d = DevServer::Start(o);
    ASSERT_TRUE(d) << d.err().Text();
    dev = std::move(*d);
    ASSERT_FALSE(dev->AccountStore().Put(Account{"tess@example.test", "Tess Tech", "", "", kRoleTechnician, {}, ""},
                                         "password-1"));
    auto token = testing::SignIn(dev->URL(), dev->Pin(), "tess@example.test", "password-1");
    ASSERT_TRUE(token);
    auto c = ConsoleClient::Connect(dev->URL(), dev->Pin(), *token);
    ASSERT_TRUE(c);
    tess = std::move(*c);
    auto k = proto::NewPrivateKey();
    ASSERT_TRUE(k);
    key = *k;
  }
  void TearDown() override {
    tess.reset();
    if (dev) dev->Stop();
    fs::remove_all(dir);
  }

  std::string InstallCode() {
    uint64_t id = tess->Send("install_code", "");
    auto m = tess->Next([&](const ConsoleClient::In& m) { return m.Env.ReplyTo == id; }, 5s);
    EXPECT_TRUE(m && m->Env.Type == "install_code") << (m ? m->Data : "");
    return m ? payload<console::IssuedCode>(*m).Code : "";
  }

  base::Result<jump::Config> Enroll(const std::string& code, const fs::path& data) {
    jump::EnrollOptions e;
    e.ServerURL = dev->URL();
    e.Pins = {dev->Pin()};
    e.Dir = base::PathToUTF8(data);
    e.Token = " " + code + "\n";
    e.Unattended = true;
    e.TermsVersion = "dev-1";
    e.Key = key;
    e.Hostname = "PC-UN";
    e.OSVersion = "Test OS";
    e.AgentVersion = "abc1234";
    return jump::Enroll(base::Background(), e);
  }

  fs::path dir;
  std::unique_ptr<DevServer> dev;
  std::unique_ptr<ConsoleClient> tess;
  std::string key;
};

TEST_F(DevicesTest, InstallCodeEnrollsAndOpenRunsAnUnattendedSession) {
  std::string code = InstallCode();
  EXPECT_EQ(code.rfind("ZLKIN_", 0), 0u) << code;
  fs::path data = dir / "agent";
  auto cfg = Enroll(code, data);
  ASSERT_TRUE(cfg) << cfg.err().Text();
  EXPECT_EQ(cfg->JumpURL, dev->URL());
  EXPECT_EQ(cfg->JumpPins, std::vector<std::string>{dev->Pin()});
  EXPECT_EQ(cfg->CustomerName, "Dev customer");
  // The certificate is the dev CA's, for TLS clients.
  std::string verified = run("openssl verify -purpose sslclient -CAfile " + (dir / "server" / "ca.crt").string() + " " +
                             (data / "device.crt").string() + " 2>&1");
  EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
  // An install code is good for one computer.
  auto again = Enroll(code, dir / "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.err().Text(), "invalid or expired install code");

  auto cert = jump::Certificate(base::PathToUTF8(data), key);
  ASSERT_TRUE(cert) << cert.err().Text();
  client::testing::FakeUI ui;
  ui.consent = client::testing::FakeUI::Answer::kRefuse;  // nobody is asked, so nobody refuses
  auto sessions = std::make_shared<client::Workers>();
  std::shared_ptr<client::Client> session;
  std::mutex mu;
  jump::PresenceArgs args;
  args.Cfg = *cfg;
  args.Cert = *cert;
  args.Log = base::Logger(std::make_shared<client::testing::CaptureSink>());
  args.AgentVersion = "abc1234";
  args.OSVersion = "Test OS";
  args.Hostname = "PC-UN";
  args.Unattended = [] { return true; };
  args.Sessions = sessions;
  args.Start = [&](const std::string& sid, const std::string&) {
    auto c = client::Client::New();
    c->ServerURL = cfg->JumpURL;
    c->Pins = cfg->JumpPins;
    c->Key = key;
    c->Version = "abc1234";
    c->UI = &ui;
    c->OSVersion = "Test OS";
    c->Hostname = "PC-UN";
    c->ClientCert = *cert;
    c->JoinSession = sid;
    c->Unattended = true;
    c->InitialMax = 100ms;
    c->Handlers = std::make_shared<client::RemoteOps>();
    {
      std::lock_guard lk(mu);
      session = c;
    }
    (void)c->Run(base::Background(), "");
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread presence([&, ctx = ctx] { (void)jump::Presence(ctx, args); });

  std::string device;
  ASSERT_TRUE(tess->WaitFor(
      "devices",
      [&](const ConsoleClient::In& m) {
        for (auto& d : payload<console::DevicesSnapshot>(m).Items) {
          if (d.Online) {
            EXPECT_EQ(d.Hostname, "PC-UN");
            EXPECT_TRUE(d.Unattended);
            device = d.DeviceID;
          }
        }
        return !device.empty();
      },
      15s));
  EXPECT_EQ(device, cfg->DeviceID);

  tess->Send("open_device", "", "{\"device_id\":\"" + device + "\"}");
  std::optional<console::SessionItem> active;
  ASSERT_TRUE(tess->WaitFor(
      "sessions",
      [&](const ConsoleClient::In& m) {
        for (auto& s : payload<console::SessionsSnapshot>(m).Items)
          if (s.State == "active") active = s;
        return active.has_value();
      },
      15s));
  EXPECT_EQ(active->Kind, "unattended");
  EXPECT_EQ(active->Name, "Dev customer");
  EXPECT_TRUE(ui.With([&] { return ui.questions.empty(); }));
  tess->Send("exec", active->SessionID, R"({"stream_id":"u1","cmd":"echo unattended-ok","shell":"sh"})");
  auto out = tess->NextOfType("exec_output", 10s, active->SessionID);
  ASSERT_TRUE(out);
  EXPECT_EQ(payload<proto::ExecOutput>(*out).Data, "unattended-ok\n");

  tess->Send("end", active->SessionID);
  ASSERT_TRUE(tess->WaitFor(
      "sessions",
      [&](const ConsoleClient::In& m) {
        for (auto& s : payload<console::SessionsSnapshot>(m).Items)
          if (s.State == "ended") return true;
        return false;
      },
      15s));
  cancel();
  presence.join();
  sessions->JoinFor(10s);
}

TEST_F(DevicesTest, ACertificateOfAnotherCAIsRevoked) {
  auto ca = provider::DeviceCA::New();
  ASSERT_TRUE(ca);
  auto pem = ca->Issue(key.substr(proto::kSeedSize), "dev-stranger");
  ASSERT_TRUE(pem);
  auto cert = jump::checkCertificate(*pem, key);
  ASSERT_TRUE(cert) << cert.err().Text();
  jump::PresenceArgs args;
  args.Cfg = jump::Config{"dev-stranger", "Nobody", dev->URL(), {dev->Pin()}, true, ""};
  args.Cert = *cert;
  args.Log = base::Logger(std::make_shared<client::testing::CaptureSink>());
  args.Unattended = [] { return true; };
  args.Sessions = std::make_shared<client::Workers>();
  args.Start = [](const std::string&, const std::string&) {};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
  base::Error err = jump::Presence(ctx, args);
  cancel();
  EXPECT_TRUE(base::Is(err, jump::ErrRevoked)) << err.Text();
}

// "Remove computer": the presence closes and its next dial is refused, so the computer's
// presence ends with the revocation; the certificate (90 days) is on the revoked list by
// serial and key; a new install code enrolls the same key again.
TEST_F(DevicesTest, ARemovedComputerIsRevoked) {
  fs::path data = dir / "agent";
  auto cfg = Enroll(InstallCode(), data);
  ASSERT_TRUE(cfg) << cfg.err().Text();
  auto cert = jump::Certificate(base::PathToUTF8(data), key);
  ASSERT_TRUE(cert) << cert.err().Text();
  std::string notAfter = run("openssl x509 -noout -enddate -in " + (data / "device.crt").string());
  std::string serial = run("openssl x509 -noout -serial -in " + (data / "device.crt").string());
  auto days = std::chrono::duration_cast<std::chrono::hours>(
                  *base::ParseRFC3339(cfg->NotAfter) - base::Now()).count() / 24.0;
  EXPECT_NEAR(days, 90, 0.1) << notAfter;

  jump::PresenceArgs args;
  args.Cfg = *cfg;
  args.Cert = *cert;
  args.Log = base::Logger(std::make_shared<client::testing::CaptureSink>());
  args.Unattended = [] { return true; };
  args.Sessions = std::make_shared<client::Workers>();
  args.Start = [](const std::string&, const std::string&) {};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  base::Error ended;
  std::thread presence([&, ctx = ctx] { ended = jump::Presence(ctx, args); });
  ASSERT_TRUE(tess->WaitFor(
      "devices", [&](const ConsoleClient::In& m) {
        auto items = payload<console::DevicesSnapshot>(m).Items;
        return items.size() == 1 && items[0].Online;
      },
      15s));

  uint64_t id = tess->Send("remove_device", "", "{\"device_id\":\"" + cfg->DeviceID + "\"}");
  auto answer = tess->Next([&](const ConsoleClient::In& m) { return m.Env.ReplyTo == id; }, 5s);
  ASSERT_TRUE(answer && answer->Env.Type == "remove_device") << (answer ? answer->Data : "");
  presence.join();
  cancel();
  EXPECT_TRUE(base::Is(ended, jump::ErrRevoked)) << ended.Text();
  auto revoked = base::ReadFile(dir / "server" / "revoked.json");
  ASSERT_TRUE(revoked);
  std::string hex = serial.substr(serial.find('=') + 1);
  hex.erase(hex.find_last_not_of("\n") + 1);
  EXPECT_NE(revoked->find("\"serial\": \"" + hex + "\""), std::string::npos) << *revoked << hex;
  EXPECT_NE(revoked->find(cfg->DeviceID), std::string::npos);
  EXPECT_EQ(base::ReadFile(dir / "server" / "devices.json")->find(cfg->DeviceID), std::string::npos);
  // Removed twice: there is nothing left to remove.
  uint64_t twice = tess->Send("remove_device", "", "{\"device_id\":\"" + cfg->DeviceID + "\"}");
  auto no = tess->Next([&](const ConsoleClient::In& m) { return m.Env.ReplyTo == twice; }, 5s);
  ASSERT_TRUE(no);
  EXPECT_EQ(no->Env.Type, "error");

  // Enrolled again with a new code and the same key: welcome; the old certificate is not.
  auto again = Enroll(InstallCode(), dir / "again");
  ASSERT_TRUE(again) << again.err().Text();
  auto fresh = jump::Certificate(base::PathToUTF8(dir / "again"), key);
  ASSERT_TRUE(fresh);
  for (auto [c, revokedToo] : {std::pair{*cert, true}, std::pair{*fresh, false}}) {
    args.Cert = c;
    auto [ctx2, cancel2] = base::WithTimeout(base::Background(), 3s);
    base::Error err = jump::Presence(ctx2, args);
    cancel2();
    EXPECT_EQ(base::Is(err, jump::ErrRevoked), revokedToo) << err.Text();
  }
}

}  // namespace
}  // namespace zelk::devserver
