#include "provider/hello.h"

#include <gtest/gtest.h>

#include <regex>

#include <functional>

#include "base/base64.h"
#include "proto/signing.h"

namespace zelk::provider {
namespace {

proto::Hello RequestHello() {
  proto::Hello h;
  h.ProtocolVersion = 1;
  h.AgentVersion = "abc1234";
  h.OS = "windows";
  h.OSVersion = "10.0.19045";
  h.Arch = "amd64";
  h.Hostname = "PC1";
  h.Mode = "attended";
  h.Request = proto::Intake{.Name = "Ann", .Email = "ann@example.com", .Type = "Printer", .Description = "jammed"};
  h.TermsVersion = "v3";
  h.Timestamp = 1700000000;
  return h;
}

struct Tamper {
  const char* name;
  std::function<void(proto::Hello&)> change;
  bool stillValid;  // the field is outside the signed bytes
};

TEST(VerifyHello, CoversExactlyTheSignedFields) {
  auto key = proto::NewPrivateKey();
  ASSERT_TRUE(key);
  auto other = proto::NewPrivateKey();
  ASSERT_TRUE(other);
  std::string otherPub = *proto::PublicKeyBase64(*other);

  const Tamper cases[] = {
      {"untouched", [](proto::Hello&) {}, true},
      {"hostname", [](proto::Hello& h) { h.Hostname = "PC2"; }, false},
      {"os", [](proto::Hello& h) { h.OS = "linux"; }, false},
      {"code", [](proto::Hello& h) { h.Code = "123456"; }, false},
      {"resume_sid", [](proto::Hello& h) { h.ResumeSID = "s1"; }, false},
      {"ts", [](proto::Hello& h) { h.Timestamp += 1; }, false},
      {"terms_version", [](proto::Hello& h) { h.TermsVersion = "v4"; }, false},
      {"terms dropped", [](proto::Hello& h) { h.TermsVersion.clear(); }, false},
      {"request name", [](proto::Hello& h) { h.Request->Name = "Bob"; }, false},
      {"request type", [](proto::Hello& h) { h.Request->Type = "Network"; }, false},
      {"request resume_id", [](proto::Hello& h) { h.Request->ResumeID = "r1"; }, false},
      {"request dropped", [](proto::Hello& h) { h.Request.reset(); }, false},
      {"public key of another device", [&](proto::Hello& h) { h.PublicKey = otherPub; }, false},
      {"signature bit", [](proto::Hello& h) { h.Signature[10] = h.Signature[10] == 'A' ? 'B' : 'A'; }, false},
      {"signature not Base64", [](proto::Hello& h) { h.Signature = "!!"; }, false},
      {"signature empty", [](proto::Hello& h) { h.Signature.clear(); }, false},
      {"public key short", [](proto::Hello& h) { h.PublicKey = base::Base64Encode("short"); }, false},
      {"agent_version", [](proto::Hello& h) { h.AgentVersion = "other"; }, true},
      {"os_version", [](proto::Hello& h) { h.OSVersion = "11"; }, true},
      {"mode", [](proto::Hello& h) { h.Mode = "unattended"; }, true},
      {"request description", [](proto::Hello& h) { h.Request->Description = "other"; }, true},
      {"request account token", [](proto::Hello& h) { h.Request->AccountToken = "tok"; }, true},
  };
  for (const auto& c : cases) {
    proto::Hello h = RequestHello();
    ASSERT_FALSE(proto::SignHello(h, *key));
    c.change(h);
    base::Error err = VerifyHello(h);
    EXPECT_EQ(!err, c.stillValid) << c.name << ": " << (err ? err.Text() : "verified");
  }
}

TEST(DefaultHelloAnswer, SessionByKindOfHello) {
  auto key = proto::NewPrivateKey();
  ASSERT_TRUE(key);
  proto::Hello request = RequestHello();
  ASSERT_FALSE(proto::SignHello(request, *key));

  proto::Envelope a = DefaultHelloAnswer(request);
  EXPECT_EQ(a.Type, "hello_ok");
  proto::HelloOK ok;
  ASSERT_FALSE(a.Decode(ok));
  EXPECT_EQ(ok.SessionID, "");  // waits in line
  EXPECT_EQ(ok.Short, 0u);
  EXPECT_EQ(ok.DeviceID.rfind("dev-", 0), 0u);

  proto::Hello code = request;
  code.Request.reset();
  code.Code = "123456";
  proto::HelloOK first, second;
  ASSERT_FALSE(DefaultHelloAnswer(code).Decode(first));
  ASSERT_FALSE(DefaultHelloAnswer(code).Decode(second));
  // The provider's session ids are version 4 UUIDs in lower case.
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first.SessionID, uuid)) << first.SessionID;
  EXPECT_NE(first.SessionID, second.SessionID);
  EXPECT_NE(first.Short, 0u);
  EXPECT_NE(first.Short, second.Short);
  EXPECT_EQ(first.DeviceID, ok.DeviceID);  // one device, one id

  proto::Hello resume = code;
  resume.Code.clear();
  resume.ResumeSID = "sess-7";
  proto::HelloOK resumed;
  proto::Envelope r = DefaultHelloAnswer(resume);
  ASSERT_FALSE(r.Decode(resumed));
  EXPECT_EQ(resumed.SessionID, "sess-7");
  EXPECT_EQ(r.SID, "sess-7");
  EXPECT_FALSE(resumed.Resumed);
}

}  // namespace
}  // namespace zelk::provider
