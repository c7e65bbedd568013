// Caps on the connections a server holds at once, per source address and in total, so
// that idle or half-open sockets from one place cannot take every descriptor.
#pragma once

#include <memory>
#include <string>

namespace zelk::provider::detail {

class ConnCounter {
 public:
  // At most perAddress connections from one address and total in all; 0: no cap.
  ConnCounter(int perAddress, int total);

  enum class Verdict { kTaken, kAddressFull, kFull };
  // A slot for a connection from address, held for as long as the connection holds its
  // socket (the slot gives itself back when the last copy goes); none when over a cap.
  using Slot = std::shared_ptr<void>;
  Slot Take(const std::string& address, Verdict* why = nullptr);

  int Total() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelk::provider::detail
