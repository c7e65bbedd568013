// The presence channel against the provider's presence service over mutual TLS.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "client/errors.h"
#include "jump/certificate.h"
#include "jump/fixture.h"
#include "jump/presence.h"

namespace zelk::jump {
namespace {

using namespace std::chrono_literals;

class Presence_ : public Provider {
 protected:
  void SetUp() override {
    Provider::SetUp();
    auto c = Enroll(base::Background(), options());
    ASSERT_TRUE(c.ok()) << c.err().Text();
    auto cert = Certificate(dir_.string(), key_);
    ASSERT_TRUE(cert.ok()) << cert.err().Text();
    args_.Cfg = *c;
    args_.Cert = *cert;
    args_.AgentVersion = "abc1234";
    args_.OSVersion = "Debian 12";
    args_.Hostname = "desk-7";
    args_.Unattended = [this] { return unattended_.load(); };
    args_.Sessions = std::make_shared<client::Workers>();
    args_.Start = [this](const std::string& sid, const std::string& tech) {
      std::lock_guard lk(mu_);
      started_.push_back(sid + "/" + tech);
    };
  }
  std::vector<std::string> started() {
    std::lock_guard lk(mu_);
    return started_;
  }

  PresenceArgs args_;
  std::atomic<bool> unattended_{true};
  std::mutex mu_;
  std::vector<std::string> started_;
};

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST_F(Presence_, ConnectsWithTheDeviceCertificateAndStartsSessions) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Error result;
  std::thread run([&, c = ctx] { result = Presence(c, args_); });

  auto hello = presence_->NextHello(10s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->DeviceID, args_.Cfg.DeviceID);  // the server checked the certificate
  EXPECT_EQ(hello->Hello.AgentVersion, "abc1234");
  EXPECT_EQ(hello->Hello.Hostname, "desk-7");
  EXPECT_TRUE(hello->Hello.Unattended);

  // Skipped: no session id, a type in other letter case, not an envelope.
  presence_->SendSession("", "Tess");
  presence_->SendRaw(R"({"type":"Jump_Session","payload":{"session_id":"s0","tech_name":"Tess"}})");
  presence_->SendRaw("not json");
  presence_->SendSession("s1", "Tess");
  ASSERT_TRUE(Eventually([&] { return !started().empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(started(), std::vector<std::string>{"s1/Tess"});

  // A revoked certificate: the next handshake is refused and presence stops.
  presence_->Refuse(403);
  presence_->DropAll();
  run.join();
  EXPECT_TRUE(base::Is(result, ErrRevoked)) << result.Text();
  cancel();
}

TEST_F(Presence_, RefusedWithoutTheCertificateOrWithAnotherPin) {
  struct Case {
    const char* name;
    int refuse;
    bool wrongPin;
    base::Error want;
  } cases[] = {{"401", 401, false, ErrRevoked}, {"403", 403, false, ErrRevoked},
               {"pin", 0, true, client::ErrPinMismatch}};
  for (const auto& tc : cases) {
    presence_->Refuse(tc.refuse);
    PresenceArgs a = args_;
    if (tc.wrongPin) a.Cfg.JumpPins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
    EXPECT_TRUE(base::Is(Presence(base::Background(), a), tc.want)) << tc.name;
  }
}

// A device certificate from someone else's CA is not let in.
TEST_F(Presence_, ForeignCertificateIsRefused) {
  auto other = provider::DeviceCA::New();
  ASSERT_TRUE(other.ok());
  auto pem = other->Issue(key_.substr(32), "intruder");
  ASSERT_TRUE(pem.ok());
  PresenceArgs a = args_;
  a.Cert.CertPEM = *pem;
  auto o = presenceOnce(base::Background(), a);
  EXPECT_FALSE(o.Connected);
  EXPECT_TRUE(base::Is(o.Err, ErrRevoked)) << o.Err.Text();
}

// Back-off: attempts that fail before "hello_ok" count up; a connected one resets to 0, then 1.
TEST_F(Presence_, BackoffAfterFailuresAndAfterADrop) {
  std::vector<std::chrono::nanoseconds> waits;
  PresenceArgs a = args_;
  a.Cfg.JumpURL = "http://127.0.0.1:1";  // never dialed
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The wait that ends the loop also ends its context, as a real one would.
  a.Wait = [&, cancel = cancel](const base::Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    if (waits.size() == 5) cancel();
    return waits.size() == 5;
  };
  EXPECT_TRUE(base::Is(Presence(ctx, a), base::ErrCanceled));
  ASSERT_EQ(waits.size(), 5u);
  for (int i = 0; i < 5; i++) {
    double base = 1 << i;
    EXPECT_GE(waits[i], std::chrono::duration<double>(0.8 * base)) << i;
    EXPECT_LT(waits[i], std::chrono::duration<double>(1.2 * base)) << i;
  }
  EXPECT_EQ(presenceOnce(base::Background(), a).Err.Text(), "bad jump URL");

  // Connected, dropped, then refused once.
  waits.clear();
  auto [ctx2, cancel2] = base::WithCancel(base::Background());
  PresenceArgs b = args_;
  b.Wait = [&, cancel2 = cancel2](const base::Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    if (waits.size() == 1) presence_->Refuse(500);
    if (waits.size() == 2) cancel2();
    return waits.size() == 2;
  };
  std::thread run([&, c = ctx2] { (void)Presence(c, b); });
  ASSERT_TRUE(presence_->NextHello(10s));
  presence_->DropAll();
  run.join();
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[0], 800ms);
  EXPECT_LT(waits[0], 1200ms);
  EXPECT_GE(waits[1], 1600ms);
  EXPECT_LT(waits[1], 2400ms);
}

// The cap: with 300 s, attempt 9 and later wait 240-360 s.
TEST(PresenceDelay, CappedAtFiveMinutes) {
  for (int attempt : {9, 20}) {
    auto d = presenceDelay(false, attempt);
    EXPECT_GE(d, 240s);
    EXPECT_LT(d, 360s);
  }
  EXPECT_LT(presenceDelay(true, 20), 1200ms);
  EXPECT_EQ(nextAttempt(true, 7), 1);
  EXPECT_EQ(nextAttempt(false, 7), 8);
}

// Reconnect: the owner changes the flag, and the next hello carries it without back-off.
TEST_F(Presence_, ReconnectCarriesTheNewFlag) {
  args_.Reconnect = std::make_shared<Reconnector>();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread run([&, c = ctx] { (void)Presence(c, args_); });
  auto first = presence_->NextHello(10s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Hello.Unattended);
  unattended_ = false;
  args_.Reconnect->Reconnect();
  auto second = presence_->NextHello(5s);  // no back-off wait of a second or more before it
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Hello.Unattended);
  cancel();
  run.join();
}

}  // namespace
}  // namespace zelk::jump
