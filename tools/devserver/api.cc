#include "devserver/api.h"

#include <algorithm>

#include "base/json.h"
#include "proto/messages.h"

namespace zelk::devserver {

namespace json = base::json;
using provider::HTTPRequest;
using provider::HTTPResponse;

namespace {

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::string Label;
  static constexpr auto Fields() {
    using R = LoginRequest;
    return std::tuple{json::Field("email", &R::Email), json::Field("password", &R::Password),
                      json::Field("label", &R::Label)};
  }
};

struct AccountView {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Company;
  static constexpr auto Fields() {
    using R = AccountView;
    return std::tuple{json::Field("name", &R::Name), json::Field("email", &R::Email),
                      json::Field("phone", &R::Phone), json::Field("company", &R::Company)};
  }
};

struct LoginAnswer {
  std::string Token;
  AccountView Account;
  static constexpr auto Fields() {
    return std::tuple{json::Field("token", &LoginAnswer::Token), json::Field("account", &LoginAnswer::Account)};
  }
};

struct MeAnswer {
  AccountView Account;
  static constexpr auto Fields() { return std::tuple{json::Field("account", &MeAnswer::Account)}; }
};

struct SignUpRequest {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Company;
  std::string Password;
  static constexpr auto Fields() {
    using R = SignUpRequest;
    return std::tuple{json::Field("name", &R::Name),       json::Field("email", &R::Email),
                      json::Field("phone", &R::Phone),     json::Field("company", &R::Company),
                      json::Field("password", &R::Password)};
  }
};

struct ConsoleLoginAnswer {
  std::string Token;
  std::string Name;
  std::string Email;
  std::string ExpiresAt;
  static constexpr auto Fields() {
    using R = ConsoleLoginAnswer;
    return std::tuple{json::Field("token", &R::Token), json::Field("name", &R::Name),
                      json::Field("email", &R::Email), json::Field("expires_at", &R::ExpiresAt)};
  }
};

struct ErrorBody {
  proto::Error Error;
  static constexpr auto Fields() { return std::tuple{json::Field("error", &ErrorBody::Error)}; }
};

struct OK {
  bool Ok = true;
  static constexpr auto Fields() { return std::tuple{json::Field("ok", &OK::Ok)}; }
};

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

AccountView view(const Account& a) { return AccountView{a.Name, a.Email, a.Phone, a.Company}; }

template <class T>
HTTPResponse jsonOK(const T& v) {
  return provider::JSONResponse(200, json::Encode(v));
}

HTTPResponse methodNotAllowed() { return ErrorResponse(405, "method_not_allowed", "method not allowed"); }

// What every page of the console and the sign-up page is served with: scripts and
// connections of this origin only, no framing, no guessing of types, nothing cached.
std::vector<std::pair<std::string, std::string>> pageHeaders() {
  return {{"Content-Security-Policy",
           "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; style-src 'self'; "
           "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'; "
           "require-trusted-types-for 'script'"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

}  // namespace

HTTPResponse ErrorResponse(int status, std::string_view code, std::string message) {
  return provider::JSONResponse(status, json::Encode(ErrorBody{proto::Error{std::string(code), std::move(message)}}));
}

HTTPResponse API::Handle(const HTTPRequest& req) {
  std::string_view path = pathOf(req.Target);
  bool get = req.Method == "GET" || req.Method == "HEAD";
  bool post = req.Method == "POST";
  if (path == "/agent/v1/terms") {
    if (!get) return methodNotAllowed();
    return jsonOK(hub_->CurrentTerms());
  }
  if (path == "/agent/v1/client/login") return methodNotAllowed();  // POST: HandleAsync
  if (path == "/agent/v1/client/me") return get ? clientMe(req) : methodNotAllowed();
  if (path == "/agent/v1/enroll") {
    if (!post) return methodNotAllowed();
    if (!enroll_) return ErrorResponse(404, "not_found", "enrollment is not available on this server");
    return enroll_(req);
  }
  if (path == "/get-help") return get ? file("get-help.html") : methodNotAllowed();
  if (path == "/get-help/signup" || path == "/console/api/login") return methodNotAllowed();  // POST: HandleAsync
  if (path == "/console/api/code") return post ? consoleCode(req) : methodNotAllowed();
  if (path == "/console/api/logout") return post ? consoleLogout(req) : methodNotAllowed();
  if (path == "/" || path == "/console") {
    HTTPResponse r{302, "", "text/plain; charset=utf-8"};
    r.Headers.push_back({"Location", "/console/"});
    return r;
  }
  if (path.starts_with("/console/")) {
    if (!get) return methodNotAllowed();
    std::string_view name = path.substr(std::string_view("/console/").size());
    return file(name.empty() ? "index.html" : name);
  }
  return ErrorResponse(404, "not_found", "not found");
}

HTTPResponse API::file(std::string_view name) {
  auto f = files_.Get(name);
  if (!f) return ErrorResponse(404, "not_found", "not found");
  HTTPResponse r{200, std::move(f->Content), std::move(f->ContentType)};
  r.Headers = pageHeaders();
  return r;
}

void API::HandleAsync(const HTTPRequest& req, const provider::HTTPResponder& respond) {
  std::string_view path = pathOf(req.Target);
  if (req.Method == "POST" && path == "/agent/v1/client/login") return login(req, kRoleCustomer, respond);
  if (req.Method == "POST" && path == "/console/api/login") return login(req, kRoleTechnician, respond);
  if (req.Method == "POST" && path == "/get-help/signup") return signUp(req, respond);
  respond(Handle(req));
}

void API::hashed(const HTTPRequest& req, const std::string& account, const provider::HTTPResponder& respond,
                 Work work) {
  auto now = Throttle::Steady::now();
  auto wait = std::max(byAddress_.Wait(req.Remote, now), byAccount_.Wait(account, now));
  if (wait.count() > 0) {
    log_.Warn("sign-in held back", {{"remote", req.Remote}, {"wait_s", int64_t(wait.count())}});
    HTTPResponse r = ErrorResponse(429, "rate_limited",
                                   "Too many attempts; please wait " + std::to_string(wait.count()) +
                                       " seconds and try again.");
    r.Headers.push_back({"Retry-After", std::to_string(wait.count())});
    return respond(std::move(r));
  }
  {
    std::lock_guard lk(mu_);
    int& n = hashing_[req.Remote];
    if (n >= kHashesPerAddress) {
      return respond(ErrorResponse(429, "rate_limited", "Too many attempts at once; please try again."));
    }
    ++n;
  }
  std::string remote = req.Remote;
  auto job = [this, remote, respond, work = std::move(work)] {
    HTTPResponse r = work();
    {
      std::lock_guard lk(mu_);
      if (--hashing_[remote] == 0) hashing_.erase(remote);
    }
    respond(std::move(r));
  };
  if (!pool_.Submit(job)) {
    {
      std::lock_guard lk(mu_);
      if (--hashing_[remote] == 0) hashing_.erase(remote);
    }
    HTTPResponse r = ErrorResponse(503, "busy", "The server is busy; please try again in a moment.");
    r.Headers.push_back({"Retry-After", "5"});
    respond(std::move(r));
  }
}

// Sign-in of either role; the hashing pool does the same work for unknown accounts.
void API::login(const HTTPRequest& req, const char* role, const provider::HTTPResponder& respond) {
  LoginRequest in;
  if (json::Decode(req.Body, in)) return respond(ErrorResponse(400, "bad_request", "bad sign-in request"));
  std::string account = std::string(role) + ":" + LowerEmail(in.Email);
  hashed(req, account, respond, [this, in, role = std::string(role), account, remote = req.Remote]() -> HTTPResponse {
    auto a = accounts_->Check(in.Email, in.Password, role);
    auto now = Throttle::Steady::now();
    if (!a) {
      byAddress_.Failed(remote, now);
      byAccount_.Failed(account, now);
      log_.Info(role == kRoleCustomer ? "customer sign-in refused" : "technician sign-in refused",
                {{"email", LowerEmail(in.Email)}, {"remote", remote}});
      return ErrorResponse(401, "bad_login", "Wrong e-mail address or password.");
    }
    byAccount_.Succeeded(account);
    if (role == kRoleCustomer) {
      log_.Info("customer signed in", {{"email", a->Email}, {"label", in.Label}});
      return jsonOK(LoginAnswer{tokens_->Issue(a->Email, kRoleCustomer, kCustomerTokenLife), view(*a)});
    }
    log_.Info("technician signed in", {{"email", a->Email}});
    std::string token = tokens_->Issue(a->Email, kRoleTechnician, kTechnicianTokenLife);
    return jsonOK(ConsoleLoginAnswer{token, a->Name.empty() ? a->Email : a->Name, a->Email,
                                     base::FormatRFC3339UTC(base::Now() + kTechnicianTokenLife)});
  });
}

HTTPResponse API::clientMe(const HTTPRequest& req) {
  auto who = tokens_->Check(BearerToken(req.Authorization));
  auto a = who && who->Role == kRoleCustomer ? accounts_->Find(who->Email, kRoleCustomer) : std::nullopt;
  if (!a) return ErrorResponse(401, "unauthorized", "Please sign in again.");
  return jsonOK(MeAnswer{view(*a)});
}

// Only JSON bodies: a form or text/plain post from another site cannot make accounts.
void API::signUp(const HTTPRequest& req, const provider::HTTPResponder& respond) {
  std::string_view type = req.ContentType;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (type != "application/json") {
    return respond(ErrorResponse(415, "unsupported_media_type", "A sign-up is sent as application/json."));
  }
  SignUpRequest in;
  if (json::Decode(req.Body, in)) return respond(ErrorResponse(400, "bad_request", "bad sign-up request"));
  if (in.Name.empty()) return respond(ErrorResponse(400, "bad_request", "Please enter your name."));
  auto now = Throttle::Steady::now();
  if (auto wait = signUps_.Wait(req.Remote, now); wait.count() > 0) {
    HTTPResponse r = ErrorResponse(429, "rate_limited",
                                   "Too many new accounts from this address; please wait " +
                                       std::to_string(wait.count()) + " seconds.");
    r.Headers.push_back({"Retry-After", std::to_string(wait.count())});
    return respond(std::move(r));
  }
  signUps_.Failed(req.Remote, now);  // every attempt counts
  hashed(req, "signup:" + LowerEmail(in.Email), respond, [this, in]() -> HTTPResponse {
    if (accounts_->Find(in.Email, kRoleCustomer)) {
      return ErrorResponse(409, "exists", "An account with this e-mail address exists already; sign in with it.");
    }
    Account a;
    a.Email = in.Email;
    a.Name = in.Name;
    a.Phone = in.Phone;
    a.Company = in.Company;
    a.Role = kRoleCustomer;
    if (base::Error err = accounts_->Put(a, in.Password)) return ErrorResponse(400, "bad_request", err.Text());
    log_.Info("customer account created", {{"email", LowerEmail(in.Email)}});
    return jsonOK(OK{});
  });
}

HTTPResponse API::consoleLogout(const HTTPRequest& req) {
  std::string token = BearerToken(req.Authorization);
  auto who = tokens_->Check(token);
  if (!who || who->Role != kRoleTechnician) return ErrorResponse(401, "unauthorized", "Please sign in again.");
  tokens_->Revoke(token);
  hub_->TokenEnded(token);
  log_.Info("technician signed out", {{"email", who->Email}});
  return jsonOK(OK{});
}

HTTPResponse API::consoleCode(const HTTPRequest& req) {
  auto who = tokens_->Check(BearerToken(req.Authorization));
  if (!who || who->Role != kRoleTechnician) return ErrorResponse(401, "unauthorized", "Please sign in again.");
  return jsonOK(hub_->IssueCode(who->Email));
}

}  // namespace zelk::devserver
