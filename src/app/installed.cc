// The install and uninstall sub-commands: enrolling this computer for unattended
// access, registering jump to start at logon, and taking all of it away again.
#include "app/installed.h"

#include <filesystem>
#include <iostream>

#include "app/options.h"
#include "app/program_copy.h"
#include "app/startup.h"
#include "base/context.h"
#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "client/api.h"
#include "identity/identity.h"
#include "jump/config.h"
#include "jump/enroll.h"
#include "platform/process.h"
#include "platform/process_env.h"
#include "resume/restart_entry.h"
#include "sysinfo/sysinfo.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {

constexpr char kTitle[] = "Remote Support";

template <class F>
struct Deferred {
  F f;
  ~Deferred() { f(); }
};
template <class F>
Deferred(F) -> Deferred<F>;

// The data folder as an absolute path, so the logon entry names the same one.
std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(base::PathFromUTF8(dir), ec);
  return ec ? dir : base::PathToUTF8(abs);
}

// jump for this data folder: its arguments after the program path.
std::vector<std::string> jumpArgs(const std::string& dir) { return {"jump", "-data-dir", absoluteDir(dir)}; }

// Starts jump at each logon and right away, so the computer is reachable without a restart:
// the installed copy of the program, where it has one.
void startJump(const std::string& dir, base::Logger& log) {
  std::string exe = platform::ProgramPath();
  if (exe.empty()) {
    log.Warn("cannot start jump", {{"err", "program path unknown"}});
    return;
  }
  if (auto placed = placeProgram(exe); placed.ok()) {
    exe = *placed;
  } else {
    log.Warn("program not copied; jump runs from where it was started", {{"err", placed.err()}});
  }
  if (base::Error err = resume::registerLogonEntry(kJumpEntry, exe, jumpArgs(dir)))
    log.Warn("cannot register jump at logon", {{"err", err}});
  platform::ProcessSpec launch;
  launch.program = exe;
  launch.args = jumpArgs(dir);
  launch.stdout_mode = platform::Stdio::kNull;
  launch.stderr_mode = platform::Stdio::kNull;
  auto p = platform::Process::Start(launch);
  if (!p.ok()) log.Warn("cannot start jump", {{"err", p.err()}});
  // Let go of it: jump outlives the installer.
}

struct InstallOptions {
  std::string token, unattended, dir;
  ServerSettings server;
};

void installFlow(ui::UI& u, const InstallOptions& o, base::Logger& log, int& status) {
  Deferred end{[&] { u.Quit(); }};
  const std::string org = ui::orgOrProvider(std::string(buildinfo::OrgName()));
  if (o.token.empty()) {
    u.Info(kTitle, "This installer needs an install code from " + org + ". Please ask them for a new installer.");
    return;
  }
  auto key = identity::LoadOrCreate(o.dir);
  if (!key.ok()) {
    u.Info(kTitle, "Cannot create the device key: " + key.err().Text());
    return;
  }
  client::API api{o.server.url, o.server.pins, ""};
  auto terms = api.FetchTerms(base::Background());
  if (!terms.ok()) {
    u.Info(kTitle, "Could not reach the support server: " + terms.err().Text());
    return;
  }
  if (!u.AcceptTerms(terms->Text)) {
    u.Info(kTitle, "You did not accept the terms, so the support program was not set up.");
    return;
  }
  bool unattended;
  if (o.unattended == "no") {
    unattended = false;
  } else if (o.unattended == "yes") {
    unattended = true;
  } else {
    unattended = u.Ask("Remote Support: unattended access",
                       "Allow " + org + " to connect to this computer when you are not there to click Allow?\n\n" +
                           "If you choose No, you will be asked every time.\n" +
                           "Either way, the Remote Support icon by the clock shows when someone is connected "
                           "(Windows may keep it under the arrow there), " +
                           "and you can change this later from the icon's menu or by uninstalling.");
  }
  proto::SysinfoResult info = sysinfo::Collect();
  jump::EnrollOptions eo{o.server.url, o.server.pins, o.dir,          o.token,         unattended, terms->Version,
                         *key,         info.Hostname, info.OSVersion, std::string(buildinfo::Version())};
  auto cfg = jump::Enroll(base::Background(), eo);
  if (!cfg.ok()) {
    log.Error("enroll failed", {{"err", cfg.err()}});
    u.Info(kTitle, "Setup failed: " + cfg.err().Text());
    return;
  }
  log.Info("enrolled", {{"device", cfg->DeviceID}, {"customer", cfg->CustomerName}, {"unattended", unattended}});
  startJump(o.dir, log);
  u.Info(kTitle, "Remote Support is set up for " + cfg->CustomerName + ".\n\n" +
                     (unattended ? "Unattended access is ON: " + org +
                                       " can connect without asking. You will always see when they are connected."
                                 : std::string("You will be asked to allow each connection.")));
  status = 0;
}

}  // namespace

const resume::LogonEntry kJumpEntry{"zelkJump", false, "zelk-jump.desktop",
                                    "Keeps Remote Support reachable for your support provider"};

int runInstall(const std::vector<std::string>& args) {
  InstallOptions o;
  std::string dirOpt;
  o.unattended = "ask";
  FlagSet fs("zelk-agent install");
  fs.String("token", &o.token,
            "install code from your support provider (" + std::string(buildinfo::InstallCodePrefix()) + "...)");
  fs.String("unattended", &o.unattended, "allow connecting without asking: ask, yes or no");
  fs.String("data-dir", &dirOpt, "where to keep the device key and certificate");
  auto server = serverFlags(fs);
  auto outcome = fs.Parse(args, std::cerr);
  if (outcome != FlagSet::Outcome::kOk) return FlagSet::ExitStatus(outcome);
  o.server = server();
  o.dir = dataDir(dirOpt);
  base::Logger log = openLog(o.dir);

  auto u = ui::New();
  u->SetOrgName(std::string(buildinfo::OrgName()));
  int status = 1;
  u->Run([&] { installFlow(*u, o, log, status); });
  return status;
}

int runUninstall(const std::vector<std::string>& args) {
  std::string dirOpt;
  FlagSet fs("zelk-agent uninstall");
  fs.String("data-dir", &dirOpt, "where the device key and certificate are");
  auto outcome = fs.Parse(args, std::cerr);
  if (outcome != FlagSet::Outcome::kOk) return FlagSet::ExitStatus(outcome);
  std::string dir = dataDir(dirOpt);
  base::Logger log = openLog(dir);

  auto u = ui::New();
  u->SetOrgName(std::string(buildinfo::OrgName()));
  int status = 1;
  u->Run([&] {
    Deferred end{[&] { u->Quit(); }};
    // The logon entry first: whatever fails later, jump does not come back at the next logon.
    // A running jump notices that its enrollment is gone and ends.
    // Whatever stops its removal, uninstall goes on, so a failure is only logged.
    if (base::Error err = resume::unregisterLogonEntry(kJumpEntry)) log.Warn("logon entry not removed", {{"err", err}});
    auto folder = base::PathFromUTF8(dir);
    for (const char* f : {jump::kConfigFile, jump::kCertFile}) {
      if (base::Error e = base::RemoveFile(folder / f)) {
        log.Error("uninstall failed", {{"err", e}});
        u->Info(kTitle, "Remote Support could not be removed: " + e.Text());
        return;
      }
    }
    // The program's copy last: it is the one thing that may be in use.
    if (base::Error e = removeProgram()) log.Warn("program copy not removed", {{"err", e}});
    log.Info("uninstalled");
    u->Info(kTitle, "Remote Support was removed from this computer.");
    status = 0;
  });
  return status;
}

}  // namespace zelk::app
