#include "provider/enroll.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json.h"
#include "proto/signing.h"
#include "provider/hello.h"

namespace zelk::provider {

namespace {

constexpr auto kClockSkew = std::chrono::minutes(10);

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct ErrorBody {
  struct Detail {
    std::string Message;
    static constexpr auto Fields() { return std::tuple{base::json::Field("message", &Detail::Message)}; }
  };
  Detail Error;
  static constexpr auto Fields() { return std::tuple{base::json::Field("error", &ErrorBody::Error)}; }
};

}  // namespace

base::Error VerifyEnroll(const proto::EnrollRequest& req) {
  auto pub = base::Base64Decode(req.PublicKey);
  auto sig = base::Base64Decode(req.Signature);
  if (!pub || pub->size() != proto::kPublicKeySize || !sig || sig->size() != proto::kSignatureSize)
    return base::NewError("bad key or signature");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(*pub), pub->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string message = proto::EnrollSigningBytes(req);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), bytes(*sig), sig->size(), bytes(message), message.size()) != 1)
    return base::NewError("signature does not verify");
  return {};
}

HTTPResponse EnrollError(int status, const std::string& message) {
  return JSONResponse(status, base::json::Encode(ErrorBody{{message}}));
}

void EnrollService::Answer(Mode mode, int status, std::string body) {
  std::lock_guard lk(mu_);
  mode_ = mode;
  status_ = status;
  body_ = std::move(body);
}

std::vector<proto::EnrollRequest> EnrollService::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::string EnrollService::DeviceFor(const std::string& publicKey) const {
  std::lock_guard lk(mu_);
  for (auto& [key, id] : devices_)
    if (key == publicKey) return id;
  return {};
}

std::optional<HTTPResponse> EnrollService::Handle(const HTTPRequest& req) {
  if (req.Target.substr(0, req.Target.find('?')) != kEnrollPath) return std::nullopt;
  if (req.Method != "POST") return EnrollError(405, "method not allowed");
  proto::EnrollRequest er;
  if (base::Error err = base::json::Decode(req.Body, er)) return EnrollError(400, "bad request: " + err.Text());
  Mode mode;
  int status;
  std::string body;
  std::vector<std::string> tokens;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(er);
    mode = mode_;
    status = status_;
    body = body_;
    tokens = settings_.Tokens;
  }
  if (mode == Mode::kFixed) return HTTPResponse{status, body, "application/json"};
  if (base::Error err = VerifyEnroll(er)) return EnrollError(400, err.Text());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
  if (er.Timestamp < now - kClockSkew.count() * 60 || er.Timestamp > now + kClockSkew.count() * 60)
    return EnrollError(400, "request time is off");
  if (std::find(tokens.begin(), tokens.end(), er.Token) == tokens.end())
    return EnrollError(403, "invalid or expired install code");
  return issue(er, mode == Mode::kOtherKey);
}

HTTPResponse EnrollService::issue(const proto::EnrollRequest& req, bool otherKey) {
  std::string pub = *base::Base64Decode(req.PublicKey);
  if (otherKey) {
    auto other = proto::NewPrivateKey();
    if (!other.ok()) return EnrollError(500, other.err().Text());
    pub = other->substr(proto::kSeedSize);
  }
  std::string device = DeviceFor(req.PublicKey);
  if (device.empty()) device = "dev-" + NewSessionID().substr(0, 8);
  auto cert = ca_.Issue(pub, device);
  if (!cert.ok()) return EnrollError(500, cert.err().Text());
  auto checked = ca_.Check(*cert);
  proto::EnrollResponse res;
  {
    std::lock_guard lk(mu_);
    if (!otherKey && std::none_of(devices_.begin(), devices_.end(), [&](auto& d) { return d.first == req.PublicKey; }))
      devices_.emplace_back(req.PublicKey, device);
    res = proto::EnrollResponse{device, settings_.CustomerName, *cert, ca_.CertPEM(), settings_.JumpURL,
                                settings_.JumpPins, checked.ok() ? checked->NotAfter : ""};
  }
  return JSONResponse(200, base::json::Encode(res));
}

}  // namespace zelk::provider
