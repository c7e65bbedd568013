// The user side of a screen benchmark's session: it consents, and ignores everything else.
#pragma once

#include "client/client.h"

namespace zelk::bench {

class ApprovingUI : public client::UI {
 public:
  void AIStatus(const proto::AIStatus&) override {}
  void Chat(const proto::Chat&) override {}
  bool Consent(const base::Context&, const proto::SessionRequest&) override { return true; }
  void ScreenStatus(const proto::ScreenStatus&) override {}
  void State(const std::string&, const std::string&) override {}
  void Summary(const proto::Summary&) override {}
};

}  // namespace zelk::bench
