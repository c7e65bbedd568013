// A session's story as its technician's consoles saw it, kept by the dev server so that a
// console opened later (a reload, a second tab) is sent it before the live events: chat
// both ways, commands with their output up to a bound, transfers, AI assist, the screen's
// starts and stops, and the server's notices. Each event is numbered in its envelope's id
// (1, 2, ... per session); a console that already has a number skips it, so a console
// that reconnects can be sent the whole story again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "proto/envelope.h"

namespace zelk::devserver {

class SessionHistory {
 public:
  // Bounds: output kept per command and all kept bytes of a session. Output goes first
  // when the session's bound is reached, the oldest first; then the oldest events.
  static constexpr size_t kOutputPerCommand = 1 << 20;
  static constexpr size_t kTotal = 16 << 20;

  // Whether events of this type belong in the story (not signalling, not answers).
  static bool Kept(std::string_view type);

  // Numbers env (its id) and keeps its text when its type belongs in the story; returns
  // the text the consoles are sent.
  std::string Add(proto::Envelope& env);

  struct Event {
    uint64_t Seq = 0;
    bool Output = false;   // exec_output
    std::string Stream;    // its command's stream id
    std::string Text;      // the envelope as sent
  };
  const std::deque<Event>& Events() const { return events_; }

 private:
  void trim();

  uint64_t next_ = 0;
  size_t bytes_ = 0;
  std::deque<Event> events_;
  std::map<std::string, size_t> output_;  // stream id -> output bytes kept
};

}  // namespace zelk::devserver
