#include "devserver/history.h"

#include <algorithm>

#include "base/json.h"
#include "proto/messages.h"

namespace zelk::devserver {

namespace {

// The stream id of an exec_output's payload; empty when it has none.
std::string streamOf(const proto::Envelope& env) {
  proto::ExecOutput o;
  if (env.Decode(o)) return "";
  return o.StreamID;
}

}  // namespace

bool SessionHistory::Kept(std::string_view t) {
  return t == proto::kTypeChat || t == proto::kTypeExec || t == proto::kTypeExecOutput ||
         t == proto::kTypeExecExit || t == proto::kTypeFilePut || t == proto::kTypeFileGet ||
         t == proto::kTypeFileCancel || t == proto::kTypeFileAck || t == proto::kTypeAIStatus || t == proto::kTypeScreenStart ||
         t == proto::kTypeScreenStop || t == proto::kTypeSummary || t == "notice";
}

std::string SessionHistory::Add(proto::Envelope& env) {
  if (!Kept(env.Type)) return proto::EncodeEnvelope(env);
  env.ID = ++next_;
  Event e;
  e.Seq = env.ID;
  e.Text = proto::EncodeEnvelope(env);
  if (env.Type == proto::kTypeExecOutput) {
    e.Output = true;
    e.Stream = streamOf(env);
    size_t& kept = output_[e.Stream];
    kept += e.Text.size();
    // A command's own bound: its oldest output goes.
    while (kept > kOutputPerCommand) {
      auto it = std::find_if(events_.begin(), events_.end(),
                             [&](const Event& x) { return x.Output && x.Stream == e.Stream; });
      if (it == events_.end()) break;
      kept -= it->Text.size();
      bytes_ -= it->Text.size();
      events_.erase(it);
    }
  }
  bytes_ += e.Text.size();
  std::string text = e.Text;
  events_.push_back(std::move(e));
  trim();
  return text;
}

void SessionHistory::trim() {
  // Output first, the oldest first; then whatever is oldest.
  for (auto it = events_.begin(); bytes_ > kTotal && it != events_.end();) {
    if (!it->Output) {
      ++it;
      continue;
    }
    output_[it->Stream] -= it->Text.size();
    bytes_ -= it->Text.size();
    it = events_.erase(it);
  }
  while (bytes_ > kTotal && !events_.empty()) {
    bytes_ -= events_.front().Text.size();
    events_.pop_front();
  }
}

}  // namespace zelk::devserver
