#include "app/main.h"

#include <cstdio>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "app/console.h"
#include "app/installed.h"
#include "app/options.h"
#include "app/runner.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "app/upload_record.h"
#include "base/fsutil.h"
#include "platform/display_lost.h"
#include "buildinfo/buildinfo.h"
#include "identity/identity.h"
#include "ui/ui.h"

namespace zelk::app {

int Main(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "jump" || args[0] == "install" || args[0] == "uninstall")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "jump") return runJump(rest);
    return args[0] == "install" ? runInstall(rest) : runUninstall(rest);
  }

  AttendedOptions opts;
  std::string server, pin;
  bool version = false;
  FlagSet fs("zelk-agent");
  fs.String("code", &opts.code, "6-digit session code (otherwise you are prompted)");
  fs.String("resume", &opts.resume, "rejoin this session after a restart (set automatically)");
  fs.String("server", &server, "server URL override (dev builds only)");
  fs.String("pin", &pin, "comma-separated SPKI pins override (dev builds only)");
  fs.Bool("version", &version, "print version and exit");
  auto outcome = fs.Parse(args, std::cerr);
  if (outcome != FlagSet::Outcome::kOk) return FlagSet::ExitStatus(outcome);

  if (version) {
    std::cout << buildinfo::Version() << "\n";
    return 0;
  }
  ServerSettings settings = resolveServer(server, pin);

  auto u = ui::New();
  auto dir = identity::Dir();
  if (!dir.ok()) fatal(*u, "cannot locate config directory: " + dir.err().Text());
  base::Logger log = openLog(*dir);
  if (settings.url.empty() || settings.pins.empty()) {
    fatal(*u,
          "This agent was built without a server address or certificate pin. Please download it again from your "
          "support provider.");
  }
  auto key = identity::LoadOrCreate(*dir);
  if (!key.ok()) fatal(*u, "cannot create device key: " + key.err().Text());
  auto uploads = keepUploadRecord(*dir, log);

  runner r;
  r.u = u.get();
  r.log = log;
  r.dir = *dir;
  r.serverURL = settings.url;
  r.pins = settings.pins;
  r.key = *key;
  // A stop from outside (logout, shutdown) ends what runs in order and keeps the
  // resume marker, so that the session comes back at the next start.
  auto [life, stop] = base::WithCancel(base::Background());
  r.ctx = life;
  // The first cause wins: a share is stopped with its reason for the technician
  // before the connection closes; a second cause finds the end under way.
  auto ending = std::make_shared<std::atomic<bool>>(false);
  auto endInOrder = [&r, ending, stop = stop](const std::string& screen_reason) {
    if (ending->exchange(true)) return;
    r.stopScreen(screen_reason);
    stop();
  };
  WatchStopSignals([log, endInOrder](const std::string& signal) {
    log.Info("stopping on signal", {{"signal", signal}});
    endInOrder("the agent was stopped");
  });
  // The X server went (logged already). Not on Xlib's thread, which found the loss
  // (and may be held there for good); within the allowance of a stop by signal.
  platform::OnDisplayLost([endInOrder] {
    EndWithin(kStopAllowance, 1);
    std::thread(endInOrder, "display connection lost").detach();
  });
  releaseConsole();
  u->Run([&] { startupFlow(r, opts); });
  return 0;
}

}  // namespace zelk::app
