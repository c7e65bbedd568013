// The enrollment record kept as jump.json in the data folder.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelk::jump {

struct Config {
  std::string DeviceID;
  std::string CustomerName;
  std::string JumpURL;  // https base URL of the presence service and of unattended sessions
  std::vector<std::string> JumpPins;
  bool Unattended = false;
  std::string NotAfter;  // as the server reported it; kept only
  static constexpr auto Fields() {
    using R = Config;
    namespace json = base::json;
    return std::tuple{json::Field("device_id", &R::DeviceID),     json::Field("customer_name", &R::CustomerName),
                      json::Field("jump_url", &R::JumpURL),       json::Field("jump_pins", &R::JumpPins),
                      json::Field("unattended", &R::Unattended), json::Field("not_after", &R::NotAfter)};
  }
};

inline constexpr char kConfigFile[] = "jump.json";
inline constexpr char kCertFile[] = "device.crt";

extern const base::Error ErrIncomplete;  // "incomplete enrollment; reinstall"

// Writes jump.json whole (two-space indentation, mode 0600).
base::Error save(const std::string& dir, const Config& c);
// Reads jump.json; read and parse errors as they come, ErrIncomplete for a record
// without a device id, a URL or a pin.
base::Result<Config> Load(const std::string& dir);

}  // namespace zelk::jump
