// The dev server's HTTPS side: the agents' API (terms, sign-in, account check,
// enrollment), the customers' sign-up page, and the technician console with its
// sign-in. Runs on the provider server's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "devserver/accounts.h"
#include "devserver/hub.h"
#include "devserver/static_files.h"
#include "devserver/tokens.h"
#include "provider/server.h"

namespace zelk::devserver {

inline constexpr std::chrono::hours kCustomerTokenLife{24 * 30};
inline constexpr std::chrono::hours kTechnicianTokenLife{12};

class API {
 public:
  API(Accounts* accounts, Tokens* tokens, Hub* hub, StaticFiles files, base::Logger log)
      : accounts_(accounts), tokens_(tokens), hub_(hub), files_(std::move(files)), log_(std::move(log)) {}

  // The enrollment request (POST /agent/v1/enroll), when enrollment is available.
  using Handler = std::function<provider::HTTPResponse(const provider::HTTPRequest&)>;
  void SetEnroll(Handler h) { enroll_ = std::move(h); }

  provider::HTTPResponse Handle(const provider::HTTPRequest& req);

 private:
  provider::HTTPResponse clientLogin(const provider::HTTPRequest& req);
  provider::HTTPResponse clientMe(const provider::HTTPRequest& req);
  provider::HTTPResponse signUp(const provider::HTTPRequest& req);
  provider::HTTPResponse consoleLogin(const provider::HTTPRequest& req);
  provider::HTTPResponse consoleCode(const provider::HTTPRequest& req);
  provider::HTTPResponse file(std::string_view name);

  Accounts* accounts_;
  Tokens* tokens_;
  Hub* hub_;
  StaticFiles files_;
  base::Logger log_;
  Handler enroll_;
};

// {"error":{"code":...,"message":...}} with the status.
provider::HTTPResponse ErrorResponse(int status, std::string_view code, std::string message);

}  // namespace zelk::devserver
