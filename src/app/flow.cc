// The attended start-up flow: a rejoin after a restart, or the terms followed by
// a technician's code or a signed-in help request; the inventory meanwhile.
#include "app/runner.h"
#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "client/activity_log.h"
#include "platform/process_env.h"
#include "resume/resume.h"
#include "sysinfo/host.h"
#include "sysinfo/sysinfo.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {

// Runs its action when the scope ends, by whatever path.
template <class F>
struct Deferred {
  F f;
  ~Deferred() { f(); }
};
template <class F>
Deferred(F) -> Deferred<F>;

constexpr char kTitle[] = "Remote Support";

// The resume branch: the marker is taken when the option is "auto" or names its session.
void resumeBranch(runner& r, const std::string& arg) {
  // The restart entry has done its job; one left behind would start the agent at every logon.
  resume::RemoveRestartEntry();
  auto marker = resume::Load(r.dir);
  if (marker.ok() && (arg == "auto" || arg == marker->SessionID)) {
    r.resume(*marker);
    return;
  }
  r.log.Warn("nothing to resume", {{"arg", arg}, {"err", marker.ok() ? base::Error() : marker.err()}});
}

}  // namespace

void startupFlow(runner& r, const AttendedOptions& opts) {
  Deferred end{[&] {
    if (!r.ctx.Done()) resume::Disarm(r.dir);  // a stop from outside keeps it for the next start
    r.u->Quit();
  }};
  r.u->SetOrgName(std::string(buildinfo::OrgName()));
  if (!r.dir.empty()) r.u->SetActivityFile(base::PathToUTF8(base::PathFromUTF8(r.dir) / client::kActivityFileName));
  // The terms, sign-in and forms do not wait for the inventory; the first connection does.
  r.info.Hostname = sysinfo::hostName();  // names the computer at sign-in
  PendingInventory inventory(r.ctx, r.collect ? r.collect : [](const base::Context& ctx) {
    return sysinfo::Collect(ctx);
  });
  r.inventory = &inventory;
  Deferred forget{[&] { r.inventory = nullptr; }};
  r.exe = platform::ProgramPath();

  if (!opts.resume.empty()) return resumeBranch(r, opts.resume);

  auto terms = r.api().FetchTerms(r.ctx);
  if (!terms.ok()) {
    r.log.Error("terms", {{"err", terms.err()}});
    r.u->Info(kTitle, base::Is(terms.err(), client::ErrPinMismatch)
                          ? client::ErrPinMismatch.Text()
                          : "Could not reach the support server. Please check your internet connection and try again.");
    return;
  }
  if (!r.u->AcceptTerms(terms->Text)) {
    r.log.Info("terms declined", {{"version", terms->Version}});
    r.u->Info(kTitle, "You did not accept the terms, so no connection was made. You can close this program.");
    return;
  }
  r.terms = terms->Version;
  r.log.Info("terms accepted", {{"version", terms->Version}});

  if (!opts.code.empty()) return r.withCode(opts.code);

  proto::Intake details = loadDetails(r.dir);
  SignInResult account = signIn(r.api(), *r.u, r.dir, r.serverURL, details.Email, r.log);
  if (!account.ok) return;
  mergeAccount(details, account.account);

  proto::Intake filled;
  std::string code;
  if (!r.u->PromptIntake(details, &filled, &code)) return;
  if (!code.empty()) return r.withCode(code);
  saveDetails(r.dir, filled);
  filled.AccountToken = account.token;
  r.request("", filled);
}

}  // namespace zelk::app
