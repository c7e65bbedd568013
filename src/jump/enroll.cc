#include "jump/enroll.h"

#include <chrono>

#include "base/fsutil.h"
#include "base/utf8.h"
#include "jump/certificate.h"
#include "net/https.h"
#include "net/tls.h"
#include "net/url.h"
#include "proto/messages.h"
#include "proto/signing.h"
#include "sysinfo/host.h"

namespace zelk::jump {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
constexpr size_t kAnswerLimit = 256 * 1024;

// An error answer: {"error": {"message": text}}.
struct ErrorAnswer {
  struct Detail {
    std::string Message;
    static constexpr auto Fields() { return std::tuple{base::json::Field("message", &Detail::Message)}; }
  };
  Detail Error;
  static constexpr auto Fields() { return std::tuple{base::json::Field("error", &ErrorAnswer::Error)}; }
};

}  // namespace

base::Result<Config> Enroll(const base::Context& ctx, const EnrollOptions& opts) {
  auto tls = net::TLSConfig(opts.Pins);
  if (!tls.ok()) return tls.err();
  auto url = net::EndpointURL(opts.ServerURL, "/agent/v1/enroll");
  if (!url.ok()) return url.err();

  proto::EnrollRequest req;
  req.Token = std::string(base::TrimSpace(opts.Token));
  req.Hostname = opts.Hostname;
  req.OS = std::string(sysinfo::kOS);
  req.OSVersion = opts.OSVersion;
  req.AgentVersion = opts.AgentVersion;
  req.Unattended = opts.Unattended;
  req.TermsVersion = opts.TermsVersion;
  req.Timestamp = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
  if (base::Error err = proto::SignEnroll(req, opts.Key)) return err;

  net::HTTPClient http(*tls, kTimeout);
  net::Request post{"POST", *url, {{"Content-Type", "application/json"}}, base::json::Encode(req)};
  auto res = http.Do(ctx, post, kAnswerLimit);
  if (!res.ok()) return res.err();

  if (res->Status != 200) {
    ErrorAnswer e;
    (void)base::json::Decode(res->Body, e);  // an answer that does not decode leaves the message empty
    return base::NewError(e.Error.Message.empty() ? res->StatusLine() : e.Error.Message);
  }
  proto::EnrollResponse answer;
  if (base::Error err = base::json::Decode(res->Body, answer)) return err;

  // Checked before it is written: a certificate for another key must not replace a working one.
  auto checked = checkCertificate(answer.CertPEM, opts.Key);
  if (!checked.ok()) return checked.err();
  auto dir = base::PathFromUTF8(opts.Dir);
  if (base::Error err = base::MkdirAll(dir)) return err;
  if (base::Error err = base::WriteFileAtomic(dir / kCertFile, answer.CertPEM)) return err;
  if (auto stored = Certificate(opts.Dir, opts.Key); !stored.ok()) return stored.err();

  Config c{answer.DeviceID, answer.CustomerName, answer.JumpURL, answer.JumpPins, opts.Unattended, answer.NotAfter};
  if (base::Error err = save(opts.Dir, c)) return err;
  return c;
}

}  // namespace zelk::jump
