// The hub's sessions as stories for the consoles (history.h), and the heartbeats that
// tell a console and the server that the other is still there.
#include "devserver/hub.h"
#include "provider/messages.h"

namespace zelk::devserver {

void Hub::toSession(Session& s, proto::Envelope env) {
  std::string text = s.History.Add(env);
  for (auto& [_, c] : consoles_) {
    if (c.Authed && c.Tech == s.Tech) c.S->PostText(text);
  }
}

void Hub::echoFromConsole(Session& s, Console& from, const proto::Envelope& asked, base::json::RawJSON payload) {
  if (!SessionHistory::Kept(asked.Type)) return;
  proto::Envelope env;
  env.Type = asked.Type;
  env.SID = s.ID;
  env.Payload = std::move(payload);
  std::string text = s.History.Add(env);
  for (auto& [_, c] : consoles_) {
    if (c.Authed && c.Tech == s.Tech && c.Serial != from.Serial) c.S->PostText(text);
  }
  if (asked.ID == 0) return;
  env.ReplyTo = asked.ID;
  sendTo(from, env);
}

void Hub::replayTo(Console& c) {
  for (auto& [_, s] : sessions_) {
    if (s.Tech != c.Tech) continue;
    for (const auto& e : s.History.Events()) c.S->PostText(e.Text);
  }
}

void Hub::consoleBeats(Steady::time_point now) {
  const auto every = opts_.ConsoleHeartbeat;
  std::vector<provider::Socket*> silent;
  std::string beat = proto::EncodeEnvelope(provider::Msg(console::kHeartbeat, "", proto::Heartbeat{}));
  for (auto& [p, c] : consoles_) {
    if (!c.Authed) continue;
    if (now - c.LastHeard > 3 * every) {
      silent.push_back(c.S.get());
    } else if (now - c.LastBeat >= every) {
      c.LastBeat = now;
      c.S->PostText(beat);
    }
  }
  for (auto* p : silent) {
    log_.Info("console gone silent", {{"tech", consoles_[p].Tech}});
    consoles_[p].S->Close(1001, "no heartbeat");
  }
}

}  // namespace zelk::devserver
