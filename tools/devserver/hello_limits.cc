#include "devserver/hello_limits.h"

#include <string>
#include <string_view>

namespace zelk::devserver {

namespace {

struct Bound {
  std::string_view what;
  const std::string* text;
  size_t max;
};

}  // namespace

base::Error CheckHelloSizes(const proto::Hello& h) {
  const Bound hello[] = {
      {"agent version", &h.AgentVersion, 64}, {"system name", &h.OS, 64},         {"system version", &h.OSVersion, 256},
      {"architecture", &h.Arch, 32},          {"computer name", &h.Hostname, 255}, {"mode", &h.Mode, 32},
      {"public key", &h.PublicKey, 64},       {"code", &h.Code, 16},              {"session id", &h.ResumeSID, 64},
      {"terms version", &h.TermsVersion, 64}, {"signature", &h.Signature, 128},
  };
  for (const auto& b : hello) {
    if (b.text->size() > b.max) return base::NewError("the " + std::string(b.what) + " is too long");
  }
  if (!h.Request) return {};
  const proto::Intake& r = *h.Request;
  const Bound request[] = {
      {"request id", &r.ResumeID, 64}, {"account token", &r.AccountToken, 128}, {"name", &r.Name, 100},
      {"company", &r.Company, 100},    {"phone number", &r.Phone, 40},          {"e-mail address", &r.Email, 254},
      {"type", &r.Type, 64},           {"description", &r.Description, kMaxDescription},
  };
  for (const auto& b : request) {
    if (b.text->size() > b.max) {
      return base::NewError("the " + std::string(b.what) + " is too long (at most " + std::to_string(b.max) +
                            " characters)");
    }
  }
  return {};
}

}  // namespace zelk::devserver
