// The provider's side of unattended access as the jump tests meet it: one TLS server that asks
// for client certificates, with the enrollment endpoint (one install code, customer "Acme Ltd"),
// the presence socket and, when terms are given, the terms endpoint.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "provider/device_ca.h"
#include "provider/enroll.h"
#include "provider/presence.h"
#include "provider/server.h"

namespace zelk::testing {

struct EnrollServer {
  std::unique_ptr<provider::Server> server;
  std::shared_ptr<provider::EnrollService> enroll;
  std::shared_ptr<provider::PresenceService> presence;
};

// termsJSON: the terms endpoint's answer, or "" for none.
inline base::Result<EnrollServer> startEnrollServer(const provider::DeviceCA& ca, const std::string& token,
                                                    const std::string& termsJSON = "") {
  provider::ServerOptions opts;
  opts.AskClientCert = true;
  auto s = provider::Server::Start(opts);
  if (!s.ok()) return s.err();
  EnrollServer out;
  out.server = std::move(*s);
  out.enroll = std::make_shared<provider::EnrollService>(
      ca, provider::EnrollSettings{{token}, "Acme Ltd", out.server->URL(), {out.server->Pin()}});
  out.presence = std::make_shared<provider::PresenceService>(ca);
  out.server->OnSocket(std::string(provider::kPresencePath), out.presence, provider::kPresenceReadLimit);
  out.server->OnRequest([e = out.enroll, termsJSON](const provider::HTTPRequest& r) {
    if (!termsJSON.empty() && r.Target == "/agent/v1/terms") return provider::JSONResponse(200, termsJSON);
    if (auto a = e->Handle(r)) return *a;
    return provider::HTTPResponse{};
  });
  return out;
}

}  // namespace zelk::testing
