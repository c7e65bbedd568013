// The client's screen share: at most one current screen session, which alone
// receives signals, input and mode changes. The operations are Client's own
// (startScreen, setScreenMode, onSignal, onScreenInput, closeScreen, in
// screen.cc); this is their state, kept in Client and guarded by its mu.
//
// Starts are serialised: a start waits for the one before it, closes the
// current session, waits until that session's end has been reported, and only
// then starts the new one, so exactly one session is ever current and the old
// viewer's "screen_stop" goes out before anything of the new one. A session
// that closes while it is being started is never recorded: its start reports
// its end instead, and the user is never shown it as active.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "proto/messages.h"
#include "screen/session.h"

namespace zelk::client {

struct ScreenSlot {
  std::shared_ptr<screen::Session> current;
  uint64_t currentID = 0;
  uint64_t lastID = 0;  // sessions are numbered 1, 2, 3, ... over the client's life

  bool turn = false;      // a start is under way; the next one waits for it
  uint64_t starting = 0;  // the id of the session that start is making; its end waits for the start
  std::optional<std::string> startingEnded;  // that session closed meanwhile, with this reason
  std::optional<std::string> startingStop;   // a stop that came while it was being made
  int reporting = 0;                         // end reports of cleared sessions still under way
  std::condition_variable changed;           // turn, current or reporting changed

  // The statuses for the user interface, in the order the state changed; one
  // thread at a time delivers them.
  std::deque<proto::ScreenStatus> statuses;
  bool delivering = false;
};

}  // namespace zelk::client
