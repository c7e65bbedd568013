#include "devserver/agent_answers.h"

#include <array>
#include <utility>

#include "proto/messages.h"

namespace zelk::devserver {

namespace {

template <class T>
base::Result<base::json::RawJSON> rebuild(const proto::Envelope& env) {
  T record;
  if (base::Error err = env.Decode(record)) return err;
  return base::json::EncodeRaw(record);
}

using Rebuild = base::Result<base::json::RawJSON> (*)(const proto::Envelope&);

// Every type an agent may send into its session once the customer allowed it,
// with its record.
constexpr std::array<std::pair<std::string_view, Rebuild>, 12> kFromAgent{{
    {proto::kTypeChat, rebuild<proto::Chat>},
    {proto::kTypeExecOutput, rebuild<proto::ExecOutput>},
    {proto::kTypeExecExit, rebuild<proto::ExecExit>},
    {proto::kTypeFileListResult, rebuild<proto::FileListResult>},
    {proto::kTypeFileAck, rebuild<proto::FileAck>},
    {proto::kTypeSysinfoResult, rebuild<proto::SysinfoResult>},
    {proto::kTypeScreenStop, rebuild<proto::ScreenStop>},
    {proto::kTypeWebRTCOffer, rebuild<proto::WebRTCSignal>},
    {proto::kTypeICECandidate, rebuild<proto::WebRTCSignal>},
    {proto::kTypeScreenDisplays, rebuild<proto::ScreenDisplays>},
    {proto::kTypeClipboard, rebuild<proto::Clipboard>},
    {proto::kTypeInputNotice, rebuild<proto::InputNotice>},
}};

Rebuild find(std::string_view type) {
  for (const auto& [t, f] : kFromAgent) {
    if (t == type) return f;
  }
  return nullptr;
}

}  // namespace

bool RelayedFromAgent(std::string_view type) { return find(type) != nullptr; }

base::Result<base::json::RawJSON> ReencodeFromAgent(const proto::Envelope& env) {
  Rebuild f = find(env.Type);
  if (!f) return base::NewError("not a message an agent sends to its technician: " + env.Type);
  return f(env);
}

}  // namespace zelk::devserver
