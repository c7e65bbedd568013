// The technician console's messages on "/console/ws". Text messages are envelopes, as on
// the agents' socket: the console numbers its requests (id) and the server's answers
// name them (reply_to); sid names the session a message is about. Messages of the
// agents' own types (chat, exec, file_list, ...) pass between console and agent with
// only the numbering translated. Binary messages in both directions are the session's
// short number (4 bytes, big-endian) followed by the agent's binary message (a file
// chunk frame, or a tile frame of the relayed screen).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelk::devserver::console {

namespace json = base::json;

// Console to server.
inline constexpr std::string_view kAuth = "auth";                 // AuthRequest; must come first
inline constexpr std::string_view kTake = "take";                 // TakeRequest
inline constexpr std::string_view kIssueCode = "issue_code";      // no payload; answered by kCode
inline constexpr std::string_view kInstallCode = "install_code";  // no payload; answered by the same type
                                                                  // with an IssuedCode
inline constexpr std::string_view kOpenDevice = "open_device";    // OpenDeviceRequest
inline constexpr std::string_view kRemoveDevice = "remove_device";  // OpenDeviceRequest; answered by the same type
inline constexpr std::string_view kEnd = "end";                   // sid: the session to end
inline constexpr std::string_view kDismiss = "dismiss";           // sid: an ended session to forget
inline constexpr std::string_view kHeartbeat = "heartbeat";       // both ways, no payload (Welcome's interval)

// Server to console.
inline constexpr std::string_view kWelcome = "welcome";    // Welcome, after kAuth
inline constexpr std::string_view kQueue = "queue";        // QueueSnapshot, on every change
inline constexpr std::string_view kSessions = "sessions";  // SessionsSnapshot: this technician's only
inline constexpr std::string_view kDevices = "devices";    // DevicesSnapshot
inline constexpr std::string_view kCode = "code";          // IssuedCode
inline constexpr std::string_view kNotice = "notice";      // Notice about sid
inline constexpr std::string_view kError = "error";        // proto::Error, reply_to the request

struct AuthRequest {
  std::string Token;
  static constexpr auto Fields() { return std::tuple{json::Field("token", &AuthRequest::Token)}; }
};

struct Welcome {
  std::string Name;
  std::string Email;
  std::string Org;
  std::string InstallCodePrefix;
  int64_t HeartbeatMs = 0;  // how often each side says "heartbeat"; three missed: gone
  static constexpr auto Fields() {
    using R = Welcome;
    return std::tuple{json::Field("name", &R::Name), json::Field("email", &R::Email), json::Field("org", &R::Org),
                      json::Field("install_code_prefix", &R::InstallCodePrefix),
                      json::Field("heartbeat_ms", &R::HeartbeatMs)};
  }
};

struct TakeRequest {
  std::string RequestID;
  static constexpr auto Fields() { return std::tuple{json::Field("request_id", &TakeRequest::RequestID)}; }
};

struct OpenDeviceRequest {
  std::string DeviceID;
  static constexpr auto Fields() { return std::tuple{json::Field("device_id", &OpenDeviceRequest::DeviceID)}; }
};

struct IssuedCode {
  std::string Code;
  std::string ExpiresAt;  // RFC 3339, UTC
  static constexpr auto Fields() {
    return std::tuple{json::Field("code", &IssuedCode::Code), json::Field("expires_at", &IssuedCode::ExpiresAt)};
  }
};

struct Notice {
  std::string Text;
  std::string Level;  // "info", "warn"
  static constexpr auto Fields() {
    return std::tuple{json::Field("text", &Notice::Text), json::Field("level", &Notice::Level)};
  }
};

struct QueueItem {
  std::string RequestID;
  int64_t Position = 0;
  std::string Name;
  std::string Company;
  std::string Phone;
  std::string Email;
  std::string Type;
  std::string Description;
  std::string Hostname;
  std::string OSVersion;
  std::string Since;  // RFC 3339, UTC
  bool Online = false;
  static constexpr auto Fields() {
    using R = QueueItem;
    return std::tuple{json::Field("request_id", &R::RequestID), json::Field("position", &R::Position),
                      json::Field("name", &R::Name),            json::Field("company", &R::Company),
                      json::Field("phone", &R::Phone),          json::Field("email", &R::Email),
                      json::Field("type", &R::Type),            json::Field("description", &R::Description),
                      json::Field("hostname", &R::Hostname),    json::Field("os_version", &R::OSVersion),
                      json::Field("since", &R::Since),          json::Field("online", &R::Online)};
  }
};

struct QueueSnapshot {
  std::vector<QueueItem> Items;
  static constexpr auto Fields() { return std::tuple{json::Field("items", &QueueSnapshot::Items)}; }
};

// Session states as the console shows them.
inline constexpr char kStateWaiting[] = "waiting";  // handed over; the agent has not come back yet
inline constexpr char kStateConsent[] = "consent";  // the customer is being asked
inline constexpr char kStateActive[] = "active";
inline constexpr char kStateAway[] = "away";  // the agent's connection is lost; it may come back
inline constexpr char kStateEnded[] = "ended";

struct SessionItem {
  std::string SessionID;
  uint32_t Short = 0;
  std::string Kind;  // "request", "code", "unattended"
  std::string State;
  std::string Hostname;
  std::string OS;
  std::string OSVersion;
  std::string AgentVersion;
  std::string DeviceID;
  std::string Name;  // the customer, from the help request or the enrollment
  std::string Company;
  std::string Phone;
  std::string Email;
  std::string Type;
  std::string Description;
  std::string Started;  // RFC 3339, UTC
  std::string EndReason;
  static constexpr auto Fields() {
    using R = SessionItem;
    return std::tuple{json::Field("session_id", &R::SessionID),     json::Field("short", &R::Short),
                      json::Field("kind", &R::Kind),                json::Field("state", &R::State),
                      json::Field("hostname", &R::Hostname),        json::Field("os", &R::OS),
                      json::Field("os_version", &R::OSVersion),     json::Field("agent_version", &R::AgentVersion),
                      json::Field("device_id", &R::DeviceID),       json::Field("name", &R::Name),
                      json::Field("company", &R::Company),          json::Field("phone", &R::Phone),
                      json::Field("email", &R::Email),              json::Field("type", &R::Type),
                      json::Field("description", &R::Description),  json::Field("started", &R::Started),
                      json::Field("end_reason", &R::EndReason)};
  }
};

struct SessionsSnapshot {
  std::vector<SessionItem> Items;
  static constexpr auto Fields() { return std::tuple{json::Field("items", &SessionsSnapshot::Items)}; }
};

struct DeviceItem {
  std::string DeviceID;
  std::string Hostname;
  std::string Customer;
  std::string OSVersion;
  bool Unattended = false;
  bool Online = false;
  std::string LastSeen;  // RFC 3339, UTC; empty when never
  std::string SessionID;  // the session open on it, if any
  static constexpr auto Fields() {
    using R = DeviceItem;
    return std::tuple{json::Field("device_id", &R::DeviceID),   json::Field("hostname", &R::Hostname),
                      json::Field("customer", &R::Customer),    json::Field("os_version", &R::OSVersion),
                      json::Field("unattended", &R::Unattended), json::Field("online", &R::Online),
                      json::Field("last_seen", &R::LastSeen),   json::Field("session_id", &R::SessionID)};
  }
};

struct DevicesSnapshot {
  std::vector<DeviceItem> Items;
  static constexpr auto Fields() { return std::tuple{json::Field("items", &DevicesSnapshot::Items)}; }
};

}  // namespace zelk::devserver::console
