// Signing the customer in before a help request: the saved token when the
// server still knows it, otherwise the sign-in dialog until the user signs in,
// gives up, or the server cannot be reached.
#include "app/runner.h"
#include "ui/ui.h"

namespace zelk::app {

SignInResult signIn(const client::API& api, ui::UI& u, const std::string& dir, const std::string& serverURL,
                    const std::string& email, base::Logger log) {
  std::string token = client::LoadToken(dir);
  if (!token.empty()) {
    auto me = api.Me(base::Background(), token);
    if (me.ok()) return {token, *me, true};
    client::ForgetToken(dir);
  }

  ui::LoginResult login = u.ClientLogin(email, "");
  for (;;) {
    if (login.action == "signup") {
      std::string base = serverURL;
      while (!base.empty() && base.back() == '/') base.pop_back();
      u.OpenURL(base + "/get-help?tab=signup");
      login = u.ClientLogin(email, "Create your account in the browser window that opened, then sign in here.");
      continue;
    }
    if (login.action != "signin") return {};
    auto signed_in = api.SignIn(base::Background(), login.email, login.password);
    if (!signed_in.ok()) {
      if (auto* bad = base::As<client::ErrBadLogin>(signed_in.err())) {
        login = u.ClientLogin(login.email, bad->Msg);
        continue;
      }
      log.Error("sign-in failed", {{"err", signed_in.err()}});
      u.Info("Remote Support", "Could not reach the support server: " + signed_in.err().Text());
      return {};
    }
    if (base::Error err = client::SaveToken(dir, signed_in->Token)) log.Warn("cannot save sign-in", {{"err", err}});
    log.Info("client signed in", {{"email", signed_in->User.Email}});
    return {signed_in->Token, signed_in->User, true};
  }
}

}  // namespace zelk::app
