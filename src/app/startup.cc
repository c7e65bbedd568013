#include "app/startup.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "identity/identity.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {
constexpr uint64_t kLogFileMax = 5 << 20;

struct ServerFlagValues {
  std::string server, pin;
};
}  // namespace

ServerSettings resolveServer(const std::string& server, const std::string& pin) {
  ServerSettings s{std::string(buildinfo::ServerURL()), buildinfo::PinList()};
  if (server.empty() && pin.empty()) return s;
  if (!buildinfo::DevBuild()) {
    std::cerr << kDevOnlyText << "\n";
    std::exit(2);
  }
  if (!server.empty()) s.url = server;
  if (!pin.empty()) s.pins = buildinfo::SplitPins(pin);
  return s;
}

std::function<ServerSettings()> serverFlags(FlagSet& fs) {
  auto v = std::make_shared<ServerFlagValues>();
  fs.String("server", &v->server, "server URL override (dev builds only)");
  fs.String("pin", &v->pin, "comma-separated SPKI pins override (dev builds only)");
  return [v] { return resolveServer(v->server, v->pin); };
}

std::string dataDir(const std::string& override_dir) {
  if (!override_dir.empty()) {
    // The folder holds the device key: one that others can read is made private first.
    if (base::Error err = base::MakePrivateDir(base::PathFromUTF8(override_dir))) {
      std::cerr << "data folder: " << err.Text() << "\n";
      std::exit(1);
    }
    return override_dir;
  }
  auto dir = identity::Dir();
  if (!dir.ok()) {
    std::cerr << dir.err().Text() << "\n";
    std::exit(1);
  }
  return *dir;
}

base::Logger openLog(const std::string& dir) {
  auto path = base::PathFromUTF8(dir);
  (void)base::MkdirAll(path);  // a failure shows up as the log falling back to standard error
  // Two files of 5 MiB at most (agent.log and agent.log.1): a talkative server cannot fill the disk.
  auto sink = base::RotatingFileSink::Open(path / "agent.log", kLogFileMax);
  base::Logger log = sink.ok() ? base::Logger(*sink) : base::Logger();
  base::SetDefaultLogger(log);
  return log;
}

void fatal(ui::UI& u, const std::string& message) {
  u.Info("Remote Support", message);
  std::exit(1);
}

}  // namespace zelk::app
