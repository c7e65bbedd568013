// The help-request, code and rejoin flows.
#include <utility>

#include "app/clipboard_option.h"
#include "app/runner.h"
#include "base/fsutil.h"
#include "buildinfo/buildinfo.h"
#include "client/activity_log.h"
#include "client/client.h"
#include "client/remote_ops.h"
#include "resume/resume.h"
#include "sysinfo/host.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {

constexpr char kTitle[] = "Remote Support";
constexpr char kEnded[] = "The support session has ended.";
constexpr char kCouldNotContinue[] = "The support session could not continue: ";
constexpr size_t kMaxDescription = 2000;
// A help request is filed once and re-filed after at most five interruptions:
// an interruption of a try numbered above this one ends the flow.
constexpr int kLastRefilingTry = 4;

}  // namespace

client::API runner::api() const { return client::API{serverURL, pins, info.Hostname}; }

std::shared_ptr<client::Client> runner::newClient() {
  if (inventory) {
    info = inventory->Get();
    inventory = nullptr;
  }
  auto c = client::Client::New();
  c->ServerURL = serverURL;
  c->Pins = pins;
  c->Key = key;
  c->Version = std::string(buildinfo::Version());
  c->UI = u;
  c->Log = log;
  c->OSVersion = info.OSVersion;
  c->Hostname = info.Hostname;
  c->TermsVersion = terms;
  c->InitialMax = initialMax;
  c->Handlers = handlers ? handlers : std::make_shared<client::RemoteOps>();
  if (!dir.empty()) c->ActivityFile = base::PathToUTF8(base::PathFromUTF8(dir) / client::kActivityFileName);
  // The tray holds the client only weakly: a dropped client is not kept alive by its menu.
  std::weak_ptr<client::Client> weak = c;
  u->SetHandlers(
      [weak] {
        if (auto c = weak.lock()) c->End();
      },
      [weak](const std::string& text) -> base::Error {
        if (auto c = weak.lock()) return c->SendChat(text);
        return base::NewError(ui::kNotConnected);
      });
  u->SetStopScreen([weak] {
    if (auto c = weak.lock()) c->StopScreen();
  });
  addShareClipboard(*u, dir, c);
  return c;
}

base::Error runner::run(const std::shared_ptr<client::Client>& c, const std::string& code) {
  {
    std::lock_guard lk(refreshMu_);
    refresh_ = std::make_shared<MarkerRefresh>(markerRefresh);
    current_ = c;
  }
  base::Error err = c->Run(ctx, code);
  std::shared_ptr<MarkerRefresh> done;
  {
    std::lock_guard lk(refreshMu_);
    done = std::move(refresh_);  // no refresh may re-arm a marker the flow is about to remove
    current_.reset();
  }
  {
    // A share being stopped from outside tells the interface; it must be done before the flow goes on.
    std::unique_lock lk(refreshMu_);
    screensStopped_.wait(lk, [&] { return stoppingScreens_ == 0; });
  }
  done.reset();
  u->SetHandlers(nullptr, nullptr);
  u->SetStopScreen(nullptr);
  finished_.push_back(c);
  return err;
}

base::Error runner::arm(std::function<base::Error()> write) {
  std::shared_ptr<MarkerRefresh> refresh;
  {
    std::lock_guard lk(refreshMu_);
    refresh = refresh_;
  }
  return refresh ? refresh->Arm(std::move(write)) : write();
}

void runner::stopScreen(const std::string& reason) {
  std::shared_ptr<client::Client> c;
  {
    std::lock_guard lk(refreshMu_);
    c = current_.lock();
    if (!c) return;
    stoppingScreens_++;
  }
  c->closeScreen(reason);
  {
    std::lock_guard lk(refreshMu_);
    stoppingScreens_--;
  }
  screensStopped_.notify_all();
}

void runner::over() {
  if (!ctx.Done()) resume::Disarm(dir);
}

void runner::finish() {
  // Each client waits for its summary windows as it goes.
  auto clients = std::move(finished_);
  finished_.clear();
  clients.clear();
}

void runner::armSession(const std::shared_ptr<client::Client>& c, std::optional<proto::Intake> request,
                        bool logFailure) {
  std::string terms_version = request ? terms : "";
  c->OnActive = [this, request, terms_version, logFailure](const std::string& session_id, const std::string& tech) {
    auto write = [this, session_id, request, terms_version, tech] {
      return resume::ArmSession(dir, exe, session_id, request, terms_version, tech);
    };
    if (base::Error e = arm(write); e && logFailure) log.Warn("cannot arm resume", {{"err", e}});
  };
  c->OnWithdrawn = [this, request, terms_version, logFailure](const std::string& session_id) {
    auto write = [this, session_id, request, terms_version] {
      return resume::ArmWithdrawn(dir, exe, session_id, request, terms_version);
    };
    if (base::Error e = arm(write); e && logFailure) log.Warn("cannot arm resume", {{"err", e}});
  };
}

std::string reconnectionDescription(const std::string& description) {
  std::string text = ui::trimSpace("(Reconnecting after an interruption) " + description);
  if (text.size() > kMaxDescription) {
    size_t cut = kMaxDescription;
    // Back up over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    text.resize(cut);
  }
  return text;
}

void runner::request(std::string join, const proto::Intake& intake, bool askConsent, const std::string& techName) {
  proto::Intake base = intake;
  base::Error err;
  for (int attempt = 0;; attempt++) {
    auto c = newClient();
    auto copy = std::make_shared<proto::Intake>(base);
    if (join.empty()) {
      c->Request = *copy;
    } else {
      c->JoinSession = join;
      c->ResumeApproved = !askConsent;
      c->ResumeTechName = techName;
    }
    c->OnQueued = [this, copy](const std::string& request_id) {
      copy->ResumeID = request_id;
      proto::Intake queued = *copy;
      if (base::Error e = arm([this, queued] { return resume::ArmRequest(dir, exe, queued, terms); })) {
        log.Warn("cannot arm resume", {{"err", e}});
      }
    };
    armSession(c, base, true);
    log.Info("requesting support", {{"type", base.Type}, {"join", join}, {"try", attempt}});
    err = run(c, "");
    if (err || !c->Interrupted() || attempt > kLastRefilingTry) break;
    log.Info("session interrupted; back in line");
    u->Notify(
        "Your support session was interrupted (the connection was lost). You don't need to do anything: you're back "
        "in line and a technician will reconnect shortly.");
    if (base.Description.rfind("(Reconnecting", 0) != 0) base.Description = reconnectionDescription(base.Description);
    join.clear();
  }

  over();
  if (ctx.Done()) return;
  if (!err) {
    u->Info(kTitle, kEnded);
  } else if (base::Is(err, client::ErrAccountRequired)) {
    client::ForgetToken(dir);
    u->Info(kTitle, "Please sign in again: open the program again and sign in with your account.");
  } else if (base::Is(err, client::ErrTermsRequired)) {
    u->Info(kTitle, "Our terms have changed. Please open the program again to read and accept them.");
  } else {
    log.Error("session failed", {{"err", base::LogText(err.Text())}});
    u->Info(kTitle, kCouldNotContinue + err.Text());
  }
}

void runner::withCode(std::string code) {
  for (int attempt = 0; attempt < 3; attempt++) {
    if (!code.empty()) {
      ui::CodeCheck check = ui::ValidCode(code);
      if (check.valid) code = check.code;
    } else if (!u->PromptCode(&code) || code.empty()) {
      return;
    }
    auto c = newClient();
    armSession(c, std::nullopt, true);
    log.Info("starting session", {{"os", std::string(sysinfo::kOS)}, {"version", buildinfo::Version()}});
    base::Error err = run(c, code);
    if (!base::Is(err, client::ErrInvalidCode)) over();
    if (ctx.Done()) return;
    if (!err) {
      u->Info(kTitle, c->Interrupted() ? "The connection to your technician was lost and the session ended. Please "
                                         "call your technician for a new code."
                                       : kEnded);
      return;
    }
    if (!base::Is(err, client::ErrInvalidCode)) {
      log.Error("session failed", {{"err", base::LogText(err.Text())}});
      u->Info(kTitle, kCouldNotContinue + err.Text());
      return;
    }
    u->Info(kTitle, "That code is not valid or has expired. Please check it with your technician.");
    code.clear();
  }
}

void runner::resume(const resume::Marker& marker) {
  terms = marker.TermsVersion;
  if (marker.Request) {
    proto::Intake copy = *marker.Request;
    copy.AccountToken = client::LoadToken(dir);
    u->Notify(marker.SessionID.empty() ? "Putting you back in line for support..."
                                       : "Reconnecting you to your support session...");
    request(marker.SessionID, copy, marker.AskConsent, marker.TechName);
    return;
  }
  log.Info("rejoining session after restart", {{"session", marker.SessionID}});
  auto c = newClient();
  c->JoinSession = marker.SessionID;
  c->ResumeApproved = !marker.AskConsent;
  c->ResumeTechName = marker.TechName;
  armSession(c, std::nullopt, false);
  base::Error err = run(c, "");
  over();
  if (ctx.Done()) return;
  if (!err && !c->Interrupted()) {
    u->Info(kTitle, kEnded);
  } else {
    u->Info(kTitle,
            "The support session could not be rejoined after the restart. Please call your technician for a new "
            "code.");
  }
}

}  // namespace zelk::app
