#include "ui/tray.h"

#include "proto/messages.h"
#include "ui/native_box.h"

namespace zelk::ui {

namespace {
const char kInputUnavailable[] =
    "Remote Support could not open its input window on this computer. Please tell your technician. (Details are in "
    "%APPDATA%\\zelk\\agent.log)";
}  // namespace

std::unique_ptr<UI> New() { return std::make_unique<Tray>(NewEventLoop()); }

Tray::Tray(std::unique_ptr<EventLoop> loop) : loop_(std::move(loop)) {}

Tray::~Tray() = default;

void Tray::Run(std::function<void()> flow) {
  loop_->Run([this, flow = std::move(flow)]() mutable {
    {
      std::lock_guard lk(mu_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    flow_thread_ = std::jthread([flow = std::move(flow)] { flow(); });
  });
  // The flow has called Quit on its way out; wait for it so nothing runs on after Run returns.
  if (flow_thread_.joinable()) flow_thread_.join();
}

void Tray::Quit() { loop_->Quit(); }

void Tray::WaitReady() {
  std::unique_lock lk(mu_);
  ready_cv_.wait(lk, [&] { return ready_; });
}

void Tray::SetHandlers(std::function<void()> on_end, std::function<base::Error(const std::string&)> on_chat) {
  std::lock_guard lk(mu_);
  on_end_ = std::move(on_end);
  on_chat_ = std::move(on_chat);
}

void Tray::SetStopScreen(std::function<void()> on_stop) {
  std::lock_guard lk(mu_);
  on_stop_scr_ = std::move(on_stop);
}

std::function<void()> Tray::EndHandler() {
  std::lock_guard lk(mu_);
  return on_end_;
}

std::function<base::Error(const std::string&)> Tray::ChatHandler() {
  std::lock_guard lk(mu_);
  return on_chat_;
}

std::function<void()> Tray::StopScreenHandler() {
  std::lock_guard lk(mu_);
  return on_stop_scr_;
}

void Tray::SetOrgName(const std::string& name) {
  std::lock_guard lk(mu_);
  org_name_ = name;
}

void Tray::State(const std::string& state, const std::string& detail) {
  WaitReady();
  {
    std::lock_guard lk(mu_);
    state_ = state;
  }
  base::DefaultLogger().Info("status", {{"state", state}, {"detail", detail}});
}

void Tray::AIStatus(const proto::AIStatus& s) {
  WaitReady();
  base::DefaultLogger().Info("ai assist", {{"active", s.Active}, {"mode", s.Mode}});
}

void Tray::ScreenStatus(const proto::ScreenStatus& s) {
  WaitReady();
  base::DefaultLogger().Info("screen sharing", {{"active", s.Active}, {"mode", s.Mode}});
}

void Tray::Chat(const proto::Chat& m) {
  nativeBox(m.SenderName.empty() ? "Technician" : m.SenderName, m.Body, kBoxInfo);
}

void Tray::Summary(const proto::Summary& s) {
  WaitReady();
  nativeBox(s.Title, s.Body, kBoxInfo);
}

bool Tray::Consent(const base::Context&, const proto::SessionRequest& r) {
  WaitReady();
  std::string org;
  {
    std::lock_guard lk(mu_);
    org = r.OrgName.empty() ? "your support provider" : r.OrgName;
  }
  return nativeBox("Remote Support: connection request",
                   r.TechName + " from " + org + " is asking to connect to this computer.\n\nAllow this session?",
                   kBoxQuestion) == kIDYes;
}

bool Tray::AcceptTerms(const std::string& text) {
  WaitReady();
  return nativeBox("Remote Support: terms of service", text + "\n\nDo you agree?", kBoxTerms) == kIDYes;
}

bool Tray::Ask(const std::string& title, const std::string& question) {
  WaitReady();
  return nativeBox(title, question, kBoxQuestion) == kIDYes;
}

LoginResult Tray::ClientLogin(const std::string&, const std::string&) {
  WaitReady();
  return {};  // the sign-in window cannot be shown: no action
}

void Tray::Info(const std::string& title, const std::string& message) { nativeBox(title, message, kBoxInfo); }

void Tray::Notify(const std::string& message) {
  WaitReady();
  base::DefaultLogger().Info("notice", {{"text", message}});
}

void Tray::OpenURL(const std::string& url) { base::DefaultLogger().Warn("cannot open web page", {{"url", url}}); }

bool Tray::PromptCode(std::string*) {
  WaitReady();
  nativeBox("Remote Support", kInputUnavailable, kBoxInput);
  return false;
}

bool Tray::PromptIntake(const proto::Intake&, proto::Intake* filled, std::string* code) {
  // Without the form, the user is asked for a code instead.
  *filled = proto::Intake{};
  return PromptCode(code);
}

}  // namespace zelk::ui
