// The jump sub-command: the tray icon, the presence channel, and an unattended
// session client for each technician who connects.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/clipboard_option.h"
#include "app/console.h"
#include "app/installed.h"
#include "app/instance_lock.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/upload_record.h"
#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "client/activity_log.h"
#include "client/client.h"
#include "client/remote_ops.h"
#include "identity/identity.h"
#include "jump/certificate.h"
#include "jump/config.h"
#include "jump/presence.h"
#include "sysinfo/sysinfo.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {

constexpr char kTitle[] = "Remote Support";
constexpr char kLockFile[] = "jump.lock";
// How often jump looks for its enrollment, which uninstall removes.
constexpr auto kEnrollmentCheck = std::chrono::seconds(2);

constexpr char kAllowOption[] = "Allow connecting without asking";

std::string idleText(const jump::Config& c, bool unattended) {
  return "Remote Support installed (" + c.CustomerName + ")" + (unattended ? " \u00b7 unattended access on" : "");
}

// What the presence flow and its session starters share.
class JumpRun {
 public:
  JumpRun(ui::UI& u, base::Logger log, std::string dir, jump::Config cfg, std::string key,
          client::ClientCertificate cert)
      : u_(u), log_(std::move(log)), dir_(std::move(dir)), cfg_(std::move(cfg)), key_(std::move(key)),
        cert_(std::move(cert)), unattended_(cfg_.Unattended) {}

  // The presence flow; the exit status is 1 when presence stopped on a fault.
  int Flow();

 private:
  // The session starter: one unattended session at a time, the others turned away.
  void startSession(const std::string& session_id, const std::string& tech);
  void idle() { u_.State("idle", idleText(cfg_, unattended_.load())); }
  // The menu's option: jump.json rewritten with the flag, and presence says it in a new hello.
  base::Error setUnattended(bool on);

  ui::UI& u_;
  base::Logger log_;
  std::string dir_;
  jump::Config cfg_;
  std::string key_;
  client::ClientCertificate cert_;
  proto::SysinfoResult info_;
  std::atomic<bool> unattended_;
  std::atomic<bool> busy_{false};  // the session lock: tried, never waited for
  std::mutex mu_;                  // guards current_
  std::shared_ptr<client::Client> current_;
  std::shared_ptr<jump::Reconnector> reconnect_ = std::make_shared<jump::Reconnector>();
};

template <class F>
struct Deferred {
  F f;
  ~Deferred() { f(); }
};
template <class F>
Deferred(F) -> Deferred<F>;

void JumpRun::startSession(const std::string& session_id, const std::string& tech) {
  if (busy_.exchange(true)) {
    log_.Warn("already in a session; ignoring", {{"session", session_id}});
    return;
  }
  auto c = client::Client::New();
  c->ServerURL = cfg_.JumpURL;
  c->Pins = cfg_.JumpPins;
  c->Key = key_;
  c->Version = std::string(buildinfo::Version());
  c->UI = &u_;
  c->Log = log_;
  c->OSVersion = info_.OSVersion;
  c->Hostname = info_.Hostname;
  c->ClientCert = cert_;
  c->JoinSession = session_id;
  c->Unattended = unattended_.load();
  c->Handlers = std::make_shared<client::RemoteOps>();
  c->ActivityFile = base::PathToUTF8(base::PathFromUTF8(dir_) / client::kActivityFileName);
  std::weak_ptr<client::Client> weak = c;
  u_.SetHandlers(
      [weak] {
        if (auto c = weak.lock()) c->End();
      },
      [weak](const std::string& text) -> base::Error {
        if (auto c = weak.lock()) return c->SendChat(text);
        return base::NewError(ui::kNotConnected);
      });
  u_.SetStopScreen([weak] {
    if (auto c = weak.lock()) c->StopScreen();
  });
  addShareClipboard(u_, dir_, c);
  {
    std::lock_guard lk(mu_);
    current_ = c;
  }
  (void)tech;  // logged by presence; the session names its technician itself
  if (base::Error err = c->Run(base::Background(), "")) log_.Warn("session ended", {{"err", err}});
  u_.SetHandlers(nullptr, nullptr);
  u_.SetStopScreen(nullptr);
  {
    std::lock_guard lk(mu_);
    current_.reset();
  }
  idle();
  busy_.store(false);
}

base::Error JumpRun::setUnattended(bool on) {
  // Read afresh: a new install may have replaced the enrollment, and an uninstall
  // removed it, which no click may bring back.
  auto cfg = jump::Load(dir_);
  base::Error err = cfg.err();
  if (!err) {
    cfg->Unattended = on;
    err = jump::save(dir_, *cfg);
  }
  if (err) {
    log_.Warn("unattended access not changed", {{"err", err}});
    return err;
  }
  unattended_.store(on);
  log_.Info("unattended access changed", {{"unattended", on}});
  // A session under way shows its own states; the idle text comes back with its end.
  if (!busy_.load()) idle();
  reconnect_->Reconnect();
  return {};
}

int JumpRun::Flow() {
  int status = 0;
  auto sessions = std::make_shared<client::Workers>();
  Deferred end{[&] {
    // A session still running ends with the program.
    std::shared_ptr<client::Client> c;
    {
      std::lock_guard lk(mu_);
      c = current_;
    }
    if (c) c->End();
    sessions->JoinAll();
    u_.Quit();
  }};
  idle();
  u_.AddOption(kAllowOption, unattended_.load(), [this](bool on) { return setUnattended(on); });
  info_ = sysinfo::Collect();

  // Uninstalling removes the enrollment; presence ends when it is gone.
  auto [ctx, stop] = base::WithCancel(base::Background());
  std::jthread watch([&, c = ctx, stop = stop] {
    auto path = base::PathFromUTF8(dir_) / jump::kConfigFile;
    while (!c.WaitFor(kEnrollmentCheck)) {
      std::error_code ec;
      if (!std::filesystem::exists(path, ec) && !ec) {
        log_.Info("enrollment removed; stopping");
        stop();
      }
    }
  });

  jump::PresenceArgs args;
  args.Cfg = cfg_;
  args.Cert = cert_;
  args.Log = log_;
  args.Start = [this](const std::string& sid, const std::string& tech) { startSession(sid, tech); };
  args.AgentVersion = std::string(buildinfo::Version());
  args.OSVersion = info_.OSVersion;
  args.Hostname = info_.Hostname;
  args.Unattended = [this] { return unattended_.load(); };
  args.Sessions = sessions;
  args.Reconnect = reconnect_;
  base::Error err = jump::Presence(ctx, args);
  stop();
  watch.join();
  if (err && !base::Is(err, base::ErrCanceled)) {
    log_.Error("installed client stopped", {{"err", err}});
    u_.Info(kTitle, err.Text());
    status = 1;
  }
  return status;
}

}  // namespace

int runJump(const std::vector<std::string>& args) {
  std::string dirOpt;
  FlagSet fs("zelk-agent jump");
  fs.String("data-dir", &dirOpt, "where the device key and certificate are");
  auto outcome = fs.Parse(args, std::cerr);
  if (outcome != FlagSet::Outcome::kOk) return FlagSet::ExitStatus(outcome);
  std::string dir = dataDir(dirOpt);
  base::Logger log = openLog(dir);

  // One jump per data folder: a second start (at logon and by install) says so and goes.
  auto lock = LockInstance(base::PathToUTF8(base::PathFromUTF8(dir) / kLockFile));
  if (!lock.ok()) {
    std::cerr << lock.err().Text() << "\n";
    return base::Is(lock.err(), ErrLocked) ? 0 : 1;
  }
  auto uploads = keepUploadRecord(dir, log);
  auto cfg = jump::Load(dir);
  if (!cfg.ok()) {
    std::cerr << "not installed: " << cfg.err().Text() << "\n";
    return 1;
  }
  auto key = identity::LoadOrCreate(dir);
  if (!key.ok()) {
    std::cerr << key.err().Text() << "\n";
    return 1;
  }
  auto cert = jump::Certificate(dir, *key);
  if (!cert.ok()) {
    std::cerr << cert.err().Text() << "\n";
    return 1;
  }

  auto u = ui::New();
  u->SetOrgName(std::string(buildinfo::OrgName()));
  u->SetActivityFile(base::PathToUTF8(base::PathFromUTF8(dir) / client::kActivityFileName));
  JumpRun run(*u, log, dir, *cfg, *key, *cert);
  int status = 0;
  releaseConsole();  // from here on it runs for good
  u->Run([&] { status = run.Flow(); });
  // The tray goes first: its click thread may still be in the option's handler, which uses run.
  u.reset();
  return status;
}

}  // namespace zelk::app
