#include "ui/tray.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/fsutil.h"
#include "base/log.h"
#include "desktop/desktop.h"
#include "ui/dialogs.h"
#include "ui/event_loop.h"
#include "ui/icon.h"
#include "ui/labels.h"
#include "ui/summary.h"
#include "ui/texts.h"
#include "ui/window_script.h"

namespace zelk::ui {

void ReadySignal::Raise() {
  {
    std::lock_guard lk(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

void ReadySignal::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return raised_; });
}

bool ReadySignal::Raised() {
  std::lock_guard lk(mu_);
  return raised_;
}

std::unique_ptr<UI> New() {
  return std::make_unique<Tray>(NewSystray(NewEventLoop()), [](SendHandler on_send, EndHandler on_end) {
    return newChatUI(kChatTitle, std::move(on_send), std::move(on_end));
  });
}

Tray::Tray(std::unique_ptr<Systray> icon, const ChatMaker& make_chat)
    : icon_(std::move(icon)),
      iconIdle_(trayIconFile(kIdleColour)),
      iconActive_(trayIconFile(kActiveColour)) {
  chatUI_ = make_chat([this](const std::string& text) { return sendChat(text); }, [this] { endSession(); });
  std::tie(balloonCtx_, stopBalloons_) = base::WithCancel(base::Background());
}

Tray::~Tray() {
  Quit();
  if (clicks_.joinable()) clicks_.join();
  if (flow_.joinable()) flow_.join();
  balloons_.JoinAll();
}

// ---- Running ----

void Tray::Run(std::function<void()> flow) {
  std::jthread starter;
  icon_->Run([&] {
    // On the loop's thread: the menu is built on a worker, so the loop keeps serving the icon meanwhile.
    starter = std::jthread([this, flow = std::move(flow)]() mutable {
      buildMenu();
      ready_.Raise();
      clicks_ = std::jthread([this] { clickLoop(); });
      flow_ = std::jthread(std::move(flow));
    });
  });
  if (starter.joinable()) starter.join();
  // The flow called Quit on its way out; let it finish so nothing of it runs on after Run returns.
  if (flow_.joinable()) flow_.join();
}

void Tray::Quit() {
  {
    std::lock_guard lk(mu_);
    if (quit_) return;
    quit_ = true;
  }
  chatUI_->Quit();
  stopBalloons_();
  icon_->Quit();
}

void Tray::balloon(const std::string& message) {
  if (balloonCtx_.Done()) return;
  // A balloon answers nothing, so it gets no pipes: a helper process that outlives
  // it (Windows starts a console host beside it) cannot keep its thread reading.
  // Quit kills it, and a kill that does not take is not waited for long.
  balloons_.Spawn([ctx = balloonCtx_, message] {
    auto started = startWindowScript(scripts::kNotify,
                                     {{"ZELK_TITLE", kRemoteSupport}, {"ZELK_MSG", desktop::CRLF(scriptText(message))}},
                                     platform::Stdio::kNull, platform::Stdio::kNull, platform::Stdio::kNull);
    if (!started.ok()) {
      base::DefaultLogger().Warn("balloon not shown", {{"err", started.err()}});
      return;
    }
    platform::Process& proc = **started;
    if (!proc.WaitExit(ctx)) {
      (void)proc.Kill();
      (void)proc.WaitExitFor(std::chrono::seconds(5));
    }
  });
}

void Tray::buildMenu() {
  icon_->SetIcon(iconIdle_);
  icon_->SetTooltip("Remote Support: starting");
  status_ = icon_->AddItem("Remote Support: starting", "");
  icon_->SetEnabled(status_, false);
  icon_->AddSeparator();
  chat_ = icon_->AddItem("Chat with technician...", "Send a message to your technician");
  icon_->SetEnabled(chat_, false);
  end_ = icon_->AddItem("End support session", "Disconnect the technician now");
  icon_->SetEnabled(end_, false);
  stopScr_ = icon_->AddItem("Stop screen sharing", "Stop the technician seeing your screen");
  icon_->SetVisible(stopScr_, false);
  activity_ = icon_->AddItem(kShowActivity, "See what the technician did on this computer");
}

void Tray::clickLoop() {
  for (;;) {
    Systray::Item item = icon_->WaitClick();
    if (item < 0) return;
    bool option = false;
    {
      std::lock_guard lk(mu_);
      for (const auto& o : options_) option = option || o.item == item;
    }
    if (option) {
      toggleOption(item);
    } else if (item == end_) {
      endSession();
    } else if (item == stopScr_) {
      std::function<void()> h;
      {
        std::lock_guard lk(mu_);
        h = onStopScr_;
      }
      if (h) h();
    } else if (item == chat_) {
      chatUI_->Show();
    } else if (item == activity_) {
      showActivity();
    }
  }
}

void Tray::showActivity() {
  std::string state, file;
  {
    std::lock_guard lk(mu_);
    state = state_;
    file = activityFile_;
  }
  if (state == "active" || state == "reconnecting") return chatUI_->Show();
  std::error_code ec;
  if (file.empty() || !std::filesystem::exists(base::PathFromUTF8(file), ec)) return balloon(kNoActivity);
  if (base::Error err = openFile(file)) base::DefaultLogger().Warn("cannot open the activity record", {{"err", err}});
}

void Tray::SetActivityFile(const std::string& path) {
  std::lock_guard lk(mu_);
  activityFile_ = path;
}

// Like Chat, it needs only the chat window, and never opens it.
void Tray::System(const std::string& text) { chatUI_->System(text); }

// An option of a title added before is the same item, with the new state and handler.
void Tray::AddOption(const std::string& title, bool on, std::function<base::Error(bool on)> on_toggle) {
  ready_.Wait();
  Systray::Item item = -1;
  bool first;
  {
    std::lock_guard lk(mu_);
    first = options_.empty();
    for (auto& o : options_) {
      if (o.title != title) continue;
      o.on = on;
      o.handler = std::move(on_toggle);
      item = o.item;
    }
  }
  if (item >= 0) {
    icon_->SetChecked(item, on);
    return;
  }
  if (first) icon_->AddSeparator();
  item = icon_->AddCheckItem(title, "", on);
  std::lock_guard lk(mu_);
  options_.push_back({title, item, on, std::move(on_toggle)});
}

// Clicks are taken one at a time here, so two quick ones end where the user left it.
void Tray::toggleOption(Systray::Item item) {
  std::function<base::Error(bool)> h;
  bool want = false;
  {
    std::lock_guard lk(mu_);
    for (const auto& o : options_) {
      if (o.item != item) continue;
      h = o.handler;
      want = !o.on;
    }
  }
  base::Error err = h ? h(want) : base::NewError("no handler");
  bool shown = false;
  {
    std::lock_guard lk(mu_);
    for (auto& o : options_) {
      if (o.item != item) continue;
      if (!err) o.on = want;
      shown = o.on;
    }
  }
  icon_->SetChecked(item, shown);
}

// ---- Handlers ----

void Tray::SetHandlers(std::function<void()> on_end, std::function<base::Error(const std::string&)> on_chat) {
  std::lock_guard lk(mu_);
  onEnd_ = std::move(on_end);
  onChat_ = std::move(on_chat);
}

void Tray::SetStopScreen(std::function<void()> on_stop) {
  std::lock_guard lk(mu_);
  onStopScr_ = std::move(on_stop);
}

void Tray::SetOrgName(const std::string& name) {
  std::lock_guard lk(mu_);
  orgName_ = name;
}

base::Error Tray::sendChat(const std::string& text) {
  std::function<base::Error(const std::string&)> h;
  {
    std::lock_guard lk(mu_);
    h = onChat_;
  }
  if (!h) return base::NewError(kNotConnected);
  return h(text);
}

void Tray::endSession() {
  std::function<void()> h;
  {
    std::lock_guard lk(mu_);
    h = onEnd_;
  }
  if (h) h();
}

// ---- Status ----

Tray::view Tray::viewLocked() {
  view v;
  v.stopScrOn = screen_.Active;
  if (state_.empty()) return v;
  const std::string suffix = suffixFor(screen_, ai_);
  v.stateSet = true;
  v.label = stateLabel(state_, detail_, tech_, suffix);
  v.active = state_ == "active";
  v.chatOn = chatOn_;
  v.endOn = state_ != "ended";
  if (v.active) {
    v.banner = "Support session active with " + tech_ + suffix;
  } else if (state_ == "reconnecting") {
    v.banner = kReconnectingStatus;
  }
  return v;
}

void Tray::repaint() {
  for (;;) {
    view v;
    uint64_t painted;
    {
      std::lock_guard lk(mu_);
      painted = paint_;
      v = viewLocked();
    }
    if (v.stateSet) {
      icon_->SetTitle(status_, v.label);
      icon_->SetTooltip("Remote Support: " + v.label);
      icon_->SetIcon(v.active ? iconActive_ : iconIdle_);
      icon_->SetEnabled(chat_, v.chatOn);
      icon_->SetEnabled(end_, v.endOn);
    }
    icon_->SetVisible(stopScr_, v.stopScrOn);
    if (!v.banner.empty()) chatUI_->Status(v.banner);
    std::lock_guard lk(mu_);
    if (paint_ == painted) return;
  }
}

void Tray::State(const std::string& state, const std::string& detail) {
  ready_.Wait();
  std::string prev;
  {
    std::lock_guard lk(mu_);
    prev = state_;
    state_ = state;
    detail_ = detail;
    if (state == "active" && !detail.empty()) tech_ = detail;
    // "Chat with technician..." stays as it was while reconnecting.
    if (state == "active") {
      chatOn_ = true;
    } else if (state != "reconnecting") {
      chatOn_ = false;
    }
    paint_++;
  }
  repaint();

  if (state == "active") {
    // The window comes up, but the keyboard stays where the user has it.
    if (prev != "active" && prev != "reconnecting") chatUI_->Raise();
    return;
  }
  // A new session client: its session may open the chat window again.
  if (state == "connecting") chatUI_->Reopen();
  if (state == "queued" && prev != "queued") balloon(kQueuedBalloon);
  if (state == "ended") chatUI_->Close();
}

// The labels show the new suffix; the state itself is not touched, so a record
// arriving as the session ends cannot make it active again.
void Tray::ScreenStatus(const proto::ScreenStatus& s) {
  ready_.Wait();
  proto::ScreenStatus prev, now = s;
  {
    std::lock_guard lk(mu_);
    prev = screen_;
    if (now.Active && now.StartedBy.empty()) now.StartedBy = prev.StartedBy;
    screen_ = now;
    paint_++;
  }
  repaint();
  if (now.Active) {
    if (!prev.Active || prev.Mode != now.Mode) chatUI_->System(ScreenBanner(now));
  } else if (prev.Active) {
    chatUI_->System(kScreenStopped);
  }
}

void Tray::AIStatus(const proto::AIStatus& s) {
  ready_.Wait();
  proto::AIStatus prev;
  {
    std::lock_guard lk(mu_);
    prev = ai_;
    ai_ = s;
    paint_++;
  }
  repaint();
  if (s.Active && (!prev.Active || prev.Mode != s.Mode)) {
    chatUI_->System(AIBanner(s));
  } else if (!s.Active && prev.Active) {
    chatUI_->System(kAIOff);
  }
}

void Tray::Chat(const proto::Chat& m) { chatUI_->Incoming(m.SenderName.empty() ? "Technician" : m.SenderName, m.Body); }

// ---- Dialogs ----

void Tray::Info(const std::string& title, const std::string& message) { dlgInfo(title, message); }

void Tray::OpenURL(const std::string& url) {
  if (base::Error err = openURL(url)) base::DefaultLogger().Warn("cannot open web page", {{"err", err}});
}

bool Tray::Ask(const std::string& title, const std::string& question) {
  ready_.Wait();
  return dlgConfirm(base::Background(), title, question);
}

bool Tray::AcceptTerms(const std::string& text) {
  ready_.Wait();
  return dlgTerms(text);
}

LoginResult Tray::ClientLogin(const std::string& email, const std::string& error_text) {
  ready_.Wait();
  return dlgLogin(email, kLoginIntro, error_text);
}

namespace {

// Asks until a valid code is typed or the user gives up.
bool codeLoop(std::string* code) {
  const char* message = kCodePrompt;
  for (;;) {
    PromptResult p = dlgPrompt(kRemoteSupport, message);
    if (!p.ok) {
      code->clear();
      return false;
    }
    CodeCheck c = ValidCode(p.text);
    if (c.valid) {
      *code = c.code;
      return true;
    }
    message = kCodeRetry;
  }
}

}  // namespace

bool Tray::PromptCode(std::string* code) {
  ready_.Wait();
  return codeLoop(code);
}

bool Tray::PromptIntake(const proto::Intake& prefill, proto::Intake* filled, std::string* code) {
  ready_.Wait();
  std::string org;
  {
    std::lock_guard lk(mu_);
    org = orgName_;
  }
  IntakeResult r = dlgIntake(IntakeIntro(org), prefill);
  *filled = proto::Intake{};
  code->clear();
  if (!r.ok) return false;
  if (r.wantsCode) return codeLoop(code);
  *filled = r.intake;
  return true;
}

bool Tray::Consent(const base::Context& ctx, const proto::SessionRequest& r) {
  ready_.Wait();
  {
    std::lock_guard lk(mu_);
    tech_ = r.TechName;
  }
  chatUI_->SetTitle((r.OrgName.empty() ? std::string(kRemoteSupport) : r.OrgName) + ": chat with " + r.TechName);
  return dlgConfirm(ctx, kConsentTitle, ConsentText(r));
}

void Tray::Notify(const std::string& message) {
  ready_.Wait();
  chatUI_->System(message);
  balloon(message);
}

void Tray::Summary(const proto::Summary& s) {
  ready_.Wait();
  const base::WallTime now = base::Now();
  const std::string text = SummaryText(now, s);
  const std::string file = FileNameFor(now, s);
  const std::string sent = "Your technician sent " + describedAs(s) + ".";
  if (!s.SaveToDesktop) {
    chatUI_->System(sent + " It is open in a separate window, where you can save it to your Desktop.");
  } else if (auto saved = desktop::Save(file, text); !saved.ok()) {
    base::DefaultLogger().Warn("summary not saved", {{"err", saved.err()}});
    // Said plainly: the user would otherwise look for the copy on the Desktop.
    chatUI_->System(sent + " It is open in a separate window. A copy could not be saved on your Desktop.");
  } else {
    chatUI_->System(sent + " A copy was saved on your Desktop: " + file);
  }
  dlgSummary(s.Title, text, file);
}

}  // namespace zelk::ui
