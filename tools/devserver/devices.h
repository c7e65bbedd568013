// The dev server's enrolled computers: install codes made in the console, the enrollment
// request (a client certificate from the dev CA for the computer's Ed25519 key), and the
// presence socket that enrolled computers keep open with that certificate, on which a
// technician's "open" becomes "jump_session". Kept in the data folder (devices.json,
// install_codes.json, ca.crt and ca.key). Runs on the provider server's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "devserver/console_proto.h"
#include "devserver/hub.h"
#include "provider/device_ca.h"
#include "provider/server.h"
#include "provider/socket.h"

namespace zelk::devserver {

struct Device {
  std::string DeviceID;
  std::string PublicKey;  // Base64
  std::string Hostname;
  std::string OSVersion;
  std::string AgentVersion;
  std::string Customer;
  bool Unattended = false;
  std::string Enrolled;  // RFC 3339, UTC
  std::string LastSeen;
  std::string NotAfter;
  std::string Serial;  // of the certificate issued at enrollment, hex
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = Device;
    return std::tuple{json::Field("device_id", &R::DeviceID),   json::Field("public_key", &R::PublicKey),
                      json::Field("hostname", &R::Hostname),    json::Field("os_version", &R::OSVersion),
                      json::Field("agent_version", &R::AgentVersion), json::Field("customer", &R::Customer),
                      json::Field("unattended", &R::Unattended), json::Field("enrolled", &R::Enrolled),
                      json::Field("last_seen", &R::LastSeen),   json::Field("not_after", &R::NotAfter),
                      json::Omit("serial", &R::Serial)};
  }
};

// A removed computer: its certificate (by serial) and its key are refused from then on;
// a new install code enrolls the key again with a new certificate.
struct RevokedDevice {
  std::string DeviceID;
  std::string PublicKey;
  std::string Serial;
  std::string Revoked;  // RFC 3339, UTC
  std::string By;       // the technician
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = RevokedDevice;
    return std::tuple{json::Field("device_id", &R::DeviceID), json::Field("public_key", &R::PublicKey),
                      json::Field("serial", &R::Serial), json::Field("revoked", &R::Revoked),
                      json::Field("by", &R::By)};
  }
};

// How long a device certificate is valid; the computer enrolls again after that.
inline constexpr std::chrono::hours kDeviceCertLife{24 * 90};

struct InstallCode {
  std::string Code;
  std::string Customer;
  std::string Tech;
  std::string Expires;  // RFC 3339, UTC
  bool Used = false;
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = InstallCode;
    return std::tuple{json::Field("code", &R::Code), json::Field("customer", &R::Customer),
                      json::Field("tech", &R::Tech), json::Field("expires", &R::Expires), json::Field("used", &R::Used)};
  }
};

struct DevicesOptions {
  std::filesystem::path Dir;
  std::string InstallCodePrefix;
  std::string Customer = "Dev customer";  // whom install codes enroll computers for
  std::chrono::hours InstallCodeLife{24 * 7};
  std::chrono::seconds ClockWindow{300};
  std::function<std::string()> TermsVersion;
  base::Logger Log;
};

class Devices final : public provider::SocketObserver, public DeviceDirectory {
 public:
  static base::Result<std::shared_ptr<Devices>> Open(DevicesOptions opts);

  // Where enrolled computers find the presence service: this server's address and pin.
  void SetJump(std::string url, std::string pin) {
    jumpURL_ = std::move(url);
    jumpPin_ = std::move(pin);
  }
  // Called after every change a console shows (a computer enrolled, online, offline).
  void OnChange(std::function<void()> f) { changed_ = std::move(f); }

  // POST /agent/v1/enroll.
  provider::HTTPResponse Enroll(const provider::HTTPRequest& req);
  // A new install code, made by the technician.
  console::IssuedCode NewInstallCode(const std::string& techEmail);

  // The presence socket, "/agent/v1/jump".
  int Admit(const provider::HTTPRequest& req) override;
  void OnOpen(const std::shared_ptr<provider::Socket>& s) override;
  void OnMessage(const std::shared_ptr<provider::Socket>& s, bool binary, std::string data) override;
  void OnClosed(const std::shared_ptr<provider::Socket>& s) override;

  // DeviceDirectory.
  std::vector<console::DeviceItem> List() override;
  base::Error Jump(const std::string& deviceID, const std::string& sessionID, const std::string& techName) override;
  std::optional<std::pair<std::string, std::string>> Identity(const std::string& deviceID) override;
  base::Error Remove(const std::string& deviceID, const std::string& by) override;

 private:
  Devices(DevicesOptions opts, provider::DeviceCA ca) : opts_(std::move(opts)), ca_(std::move(ca)) {}
  base::Error save();
  void changed();
  bool revoked(const provider::DeviceIdentity& id) const;

  DevicesOptions opts_;
  provider::DeviceCA ca_;
  std::string jumpURL_, jumpPin_;
  std::function<void()> changed_;
  std::vector<Device> devices_;
  std::vector<InstallCode> codes_;
  std::vector<RevokedDevice> revoked_;
  std::map<std::string, std::shared_ptr<provider::Socket>> online_;     // device id -> its presence socket
  std::map<const provider::Socket*, std::string> sockets_;              // presence socket -> device id
};

}  // namespace zelk::devserver
