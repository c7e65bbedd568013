// The provider's enrollment endpoint, POST "/agent/v1/enroll": checks the signed request
// and its install code and answers with a client certificate from the device CA, the
// presence service's address and pins. Tests script other answers. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/messages.h"
#include "provider/device_ca.h"
#include "provider/server.h"

namespace zelk::provider {

inline constexpr std::string_view kEnrollPath = "/agent/v1/enroll";

struct EnrollSettings {
  std::vector<std::string> Tokens;  // accepted install codes
  std::string CustomerName = "Acme Ltd";
  std::string JumpURL;              // the presence service's https base URL
  std::vector<std::string> JumpPins;
};

class EnrollService {
 public:
  EnrollService(DeviceCA ca, EnrollSettings settings) : ca_(std::move(ca)), settings_(std::move(settings)) {}

  // What the next answers are: a certificate for the requesting key (the default), one
  // for another key, or a fixed status and body.
  enum class Mode { kIssue, kOtherKey, kFixed };
  void Answer(Mode mode, int status = 0, std::string body = "");

  // Answers an HTTP request to kEnrollPath (nullopt for other paths).
  std::optional<HTTPResponse> Handle(const HTTPRequest& req);

  // The requests received, in order, whatever the answer.
  std::vector<proto::EnrollRequest> Requests() const;
  // Devices enrolled so far: device id by public key (Base64).
  std::string DeviceFor(const std::string& publicKey) const;

 private:
  HTTPResponse issue(const proto::EnrollRequest& req, bool otherKey);

  DeviceCA ca_;
  mutable std::mutex mu_;
  EnrollSettings settings_;
  Mode mode_ = Mode::kIssue;
  int status_ = 0;
  std::string body_;
  std::vector<proto::EnrollRequest> requests_;
  std::vector<std::pair<std::string, std::string>> devices_;  // public key, device id
};

// Checks the request's Ed25519 signature over its signing bytes with the public key it
// carries. Empty when it verifies; otherwise why not.
base::Error VerifyEnroll(const proto::EnrollRequest& req);

// The error answer the agent reads: {"error": {"message": text}}.
HTTPResponse EnrollError(int status, const std::string& message);

}  // namespace zelk::provider
