// The dev server's HTTPS side: the agents' API (terms, sign-in, account check,
// enrollment), the customers' sign-up page, and the technician console with its
// sign-in. Runs on the provider server's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "devserver/accounts.h"
#include "devserver/hash_pool.h"
#include "devserver/hub.h"
#include "devserver/static_files.h"
#include "devserver/throttle.h"
#include "devserver/tokens.h"
#include "provider/server.h"

namespace zelk::devserver {

inline constexpr std::chrono::hours kCustomerTokenLife{24 * 30};
inline constexpr std::chrono::hours kTechnicianTokenLife{12};

// The password work: a small pool with a bounded queue, a few requests at a time per
// address, and back-off after failures per address and per account.
inline constexpr int kHashThreads = 2;
inline constexpr size_t kHashQueue = 32;
inline constexpr int kHashesPerAddress = 4;

class API {
 public:
  API(Accounts* accounts, Tokens* tokens, Hub* hub, StaticFiles files, base::Logger log)
      : accounts_(accounts), tokens_(tokens), hub_(hub), files_(std::move(files)), log_(std::move(log)) {}

  // The enrollment request (POST /agent/v1/enroll), when enrollment is available.
  using Handler = std::function<provider::HTTPResponse(const provider::HTTPRequest&)>;
  void SetEnroll(Handler h) { enroll_ = std::move(h); }

  provider::HTTPResponse Handle(const provider::HTTPRequest& req);
  // Every request: sign-in and sign-up are answered from the hashing pool, the others at once.
  void HandleAsync(const provider::HTTPRequest& req, const provider::HTTPResponder& respond);

 private:
  using Work = std::function<provider::HTTPResponse()>;
  // Runs work on the hashing pool unless the address or account must wait first.
  void hashed(const provider::HTTPRequest& req, const std::string& account, const provider::HTTPResponder& respond,
              Work work);
  void login(const provider::HTTPRequest& req, const char* role, const provider::HTTPResponder& respond);
  void signUp(const provider::HTTPRequest& req, const provider::HTTPResponder& respond);
  provider::HTTPResponse clientMe(const provider::HTTPRequest& req);
  provider::HTTPResponse consoleCode(const provider::HTTPRequest& req);
  provider::HTTPResponse consoleLogout(const provider::HTTPRequest& req);
  provider::HTTPResponse file(std::string_view name);

  Accounts* accounts_;
  Tokens* tokens_;
  Hub* hub_;
  StaticFiles files_;
  base::Logger log_;
  Handler enroll_;
  Throttle byAddress_{{}};
  Throttle byAccount_{{}};
  Throttle signUps_{{.Free = 5, .First = std::chrono::seconds(60)}};
  std::mutex mu_;
  std::map<std::string, int> hashing_;  // requests on the pool per address
  HashPool pool_{kHashThreads, kHashQueue};  // last: its jobs end before the rest goes
};

// {"error":{"code":...,"message":...}} with the status.
provider::HTTPResponse ErrorResponse(int status, std::string_view code, std::string message);

}  // namespace zelk::devserver
