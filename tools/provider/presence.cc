#include "provider/presence.h"

#include <algorithm>

#include "proto/envelope.h"
#include "provider/messages.h"

namespace zelk::provider {

void PresenceService::Refuse(int status) {
  std::lock_guard lk(mu_);
  refuse_ = status;
}

void PresenceService::AnswerHellos(bool answer) {
  std::lock_guard lk(mu_);
  answer_ = answer;
}

std::optional<PresenceHello> PresenceService::NextHello(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, timeout, [this] { return !hellos_.empty(); })) return std::nullopt;
  auto h = hellos_.front();
  hellos_.pop_front();
  return h;
}

bool PresenceService::SendSession(const std::string& sessionID, const std::string& techName) {
  return SendRaw(proto::EncodeEnvelope(Msg(proto::kTypeJumpSession, "", proto::JumpSession{sessionID, techName})));
}

bool PresenceService::SendRaw(std::string text) {
  std::shared_ptr<Socket> s;
  {
    std::lock_guard lk(mu_);
    if (open_.empty()) return false;
    s = open_.back().first;
  }
  s->PostText(std::move(text));
  return true;
}

void PresenceService::DropAll() {
  std::vector<std::pair<std::shared_ptr<Socket>, std::string>> all;
  {
    std::lock_guard lk(mu_);
    all = open_;
  }
  for (auto& [s, id] : all) s->Drop();
}

int PresenceService::Opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

int PresenceService::Open() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(open_.size());
}

int PresenceService::Count(std::string_view type) const {
  std::lock_guard lk(mu_);
  return static_cast<int>(std::count(types_.begin(), types_.end(), type));
}

int PresenceService::Admit(const HTTPRequest& req) {
  {
    std::lock_guard lk(mu_);
    if (refuse_ != 0) return refuse_;
  }
  // Only devices with a certificate of the CA may be present.
  return ca_.Check(req.ClientCertPEM).ok() ? 0 : 401;
}

void PresenceService::OnOpen(const std::shared_ptr<Socket>& s) {
  auto id = ca_.Check(s->ClientCertPEM());
  std::lock_guard lk(mu_);
  ++opened_;
  open_.emplace_back(s, id.ok() ? id->DeviceID : "");
}

void PresenceService::OnMessage(const std::shared_ptr<Socket>& s, bool binary, std::string data) {
  if (binary) return;
  auto env = proto::DecodeEnvelope(data);
  if (!env.ok()) return;
  bool answer;
  {
    std::lock_guard lk(mu_);
    types_.push_back(env->Type);
    answer = answer_;
    if (env->Type == proto::kTypeJumpHello) {
      PresenceHello h;
      for (auto& [sock, id] : open_)
        if (sock == s) h.DeviceID = id;
      if (env->Decode(h.Hello)) return;
      hellos_.push_back(std::move(h));
    }
  }
  if (env->Type != proto::kTypeJumpHello) return;
  cv_.notify_all();
  if (answer) s->PostText(proto::EncodeEnvelope(Msg(proto::kTypeHelloOK)));
}

void PresenceService::OnClosed(const std::shared_ptr<Socket>& s) {
  std::lock_guard lk(mu_);
  std::erase_if(open_, [&](auto& e) { return e.first == s; });
}

}  // namespace zelk::provider
