// Message types and payload records of the session and presence sockets, and
// the enrollment bodies. Field order is wire order; each record's Fields() table
// drives the JSON mapping (base/json.h). Types are compared exactly: "Hello"
// is not "hello".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace zelk::proto {

namespace json = base::json;

// ---- Message types ----

// Session socket, agent to server.
inline constexpr std::string_view kTypeHello = "hello";
inline constexpr std::string_view kTypeHeartbeat = "heartbeat";
inline constexpr std::string_view kTypeSessionConsent = "session_consent";
inline constexpr std::string_view kTypeSessionEnd = "session_end";
inline constexpr std::string_view kTypeChat = "chat";
inline constexpr std::string_view kTypeExecOutput = "exec_output";
inline constexpr std::string_view kTypeExecExit = "exec_exit";
inline constexpr std::string_view kTypeFileListResult = "file_list_result";
inline constexpr std::string_view kTypeFileAck = "file_ack";
inline constexpr std::string_view kTypeSysinfoResult = "sysinfo_result";
inline constexpr std::string_view kTypeScreenStop = "screen_stop";
inline constexpr std::string_view kTypeWebRTCOffer = "webrtc_offer";
inline constexpr std::string_view kTypeICECandidate = "ice_candidate";
// Extensions (docs/protocol-extensions.md): the monitors of a screen session;
// clipboard text, which travels both ways.
inline constexpr std::string_view kTypeScreenDisplays = "screen_displays";
inline constexpr std::string_view kTypeClipboard = "clipboard";
// Extension: the user's desktop did not take the technician's input.
inline constexpr std::string_view kTypeInputNotice = "input_notice";

// Session socket, server to agent (besides session_end, chat, screen_stop and
// ice_candidate above, which travel both ways).
inline constexpr std::string_view kTypeHelloOK = "hello_ok";
inline constexpr std::string_view kTypeError = "error";
inline constexpr std::string_view kTypeRequestQueued = "request_queued";
inline constexpr std::string_view kTypeRequestTaken = "request_taken";
inline constexpr std::string_view kTypeSessionRequest = "session_request";
inline constexpr std::string_view kTypeSummary = "summary";
inline constexpr std::string_view kTypeAIStatus = "ai_status";
inline constexpr std::string_view kTypeExec = "exec";
inline constexpr std::string_view kTypeExecCancel = "exec_cancel";
inline constexpr std::string_view kTypeFileList = "file_list";
inline constexpr std::string_view kTypeFileGet = "file_get";
inline constexpr std::string_view kTypeFilePut = "file_put";
inline constexpr std::string_view kTypeSysinfo = "sysinfo";
inline constexpr std::string_view kTypeScreenStart = "screen_start";
inline constexpr std::string_view kTypeScreenMode = "screen_mode";
inline constexpr std::string_view kTypeScreenInput = "screen_input";
inline constexpr std::string_view kTypeWebRTCAnswer = "webrtc_answer";
// Extension: switches a running screen session to another monitor.
inline constexpr std::string_view kTypeScreenDisplay = "screen_display";
// Extension: stops an upload or download under way.
inline constexpr std::string_view kTypeFileCancel = "file_cancel";

// Presence socket.
inline constexpr std::string_view kTypeJumpHello = "jump_hello";
inline constexpr std::string_view kTypeJumpSession = "jump_session";

// Codes of "error" messages that the agent acts on.
inline constexpr std::string_view kCodeInvalidCode = "invalid_code";
inline constexpr std::string_view kCodeRateLimited = "rate_limited";
inline constexpr std::string_view kCodeTermsRequired = "terms_required";
inline constexpr std::string_view kCodeAccountRequired = "account_required";
inline constexpr std::string_view kCodeSessionNotFound = "session_not_found";

// ---- Hello and queue ----

// The help request.
struct Intake {
  std::string ResumeID;
  std::string AccountToken;
  std::string Name;
  std::string Company;
  std::string Phone;
  std::string Email;
  std::string Type;
  std::string Description;
  static constexpr auto Fields() {
    using R = Intake;
    return std::tuple{json::Omit("resume_id", &R::ResumeID), json::Omit("account_token", &R::AccountToken),
                      json::Field("name", &R::Name),         json::Omit("company", &R::Company),
                      json::Omit("phone", &R::Phone),        json::Omit("email", &R::Email),
                      json::Field("type", &R::Type),         json::Omit("description", &R::Description)};
  }
};

struct Hello {
  int64_t ProtocolVersion = 0;
  std::string AgentVersion;
  std::string OS;
  std::string OSVersion;
  std::string Arch;
  std::string Hostname;
  std::string Mode;
  std::string PublicKey;
  std::string Code;
  std::string ResumeSID;
  std::optional<Intake> Request;
  std::string TermsVersion;
  int64_t Timestamp = 0;
  std::string Signature;
  static constexpr auto Fields() {
    using R = Hello;
    return std::tuple{json::Field("protocol_version", &R::ProtocolVersion),
                      json::Field("agent_version", &R::AgentVersion),
                      json::Field("os", &R::OS),
                      json::Field("os_version", &R::OSVersion),
                      json::Field("arch", &R::Arch),
                      json::Field("hostname", &R::Hostname),
                      json::Field("mode", &R::Mode),
                      json::Field("public_key", &R::PublicKey),
                      json::Omit("code", &R::Code),
                      json::Omit("resume_sid", &R::ResumeSID),
                      json::Omit("request", &R::Request),
                      json::Omit("terms_version", &R::TermsVersion),
                      json::Field("ts", &R::Timestamp),
                      json::Field("sig", &R::Signature)};
  }
};

struct HelloOK {
  std::string DeviceID;
  std::string SessionID;
  uint32_t Short = 0;
  bool Resumed = false;
  static constexpr auto Fields() {
    using R = HelloOK;
    return std::tuple{json::Field("device_id", &R::DeviceID), json::Omit("session_id", &R::SessionID),
                      json::Omit("short", &R::Short), json::Omit("resumed", &R::Resumed)};
  }
};

// The payload of an "error" message.
struct Error {
  std::string Code;
  std::string Message;
  static constexpr auto Fields() {
    using R = Error;
    return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message)};
  }
};

struct RequestQueued {
  std::string RequestID;
  int64_t Position = 0;
  static constexpr auto Fields() {
    using R = RequestQueued;
    return std::tuple{json::Field("request_id", &R::RequestID), json::Field("position", &R::Position)};
  }
};

struct RequestTaken {
  std::string SessionID;
  std::string TechName;
  static constexpr auto Fields() {
    using R = RequestTaken;
    return std::tuple{json::Field("session_id", &R::SessionID), json::Field("tech_name", &R::TechName)};
  }
};

// ---- Session ----

struct SessionRequest {
  std::string SessionID;
  uint32_t Short = 0;
  std::string TechName;
  std::string OrgName;
  std::vector<std::string> Capabilities;
  static constexpr auto Fields() {
    using R = SessionRequest;
    return std::tuple{json::Field("session_id", &R::SessionID), json::Field("short", &R::Short),
                      json::Field("tech_name", &R::TechName), json::Field("org_name", &R::OrgName),
                      json::Field("capabilities", &R::Capabilities)};
  }
};

struct SessionConsent {
  bool Unattended = false;
  bool Approved = false;
  std::string Reason;
  static constexpr auto Fields() {
    using R = SessionConsent;
    return std::tuple{json::Omit("unattended", &R::Unattended), json::Field("approved", &R::Approved),
                      json::Omit("reason", &R::Reason)};
  }
};

struct SessionEnd {
  std::string Reason;
  static constexpr auto Fields() { return std::tuple{json::Field("reason", &SessionEnd::Reason)}; }
};

// Written as {}.
struct Heartbeat {
  static constexpr auto Fields() { return std::tuple{}; }
};

struct Chat {
  int64_t ID = 0;
  std::string Body;
  std::string SenderType;
  std::string SenderName;
  std::string TS;
  static constexpr auto Fields() {
    using R = Chat;
    return std::tuple{json::Omit("id", &R::ID), json::Field("body", &R::Body),
                      json::Omit("sender_type", &R::SenderType), json::Omit("sender_name", &R::SenderName),
                      json::Omit("ts", &R::TS)};
  }
};

struct Summary {
  std::string Title;
  std::string Body;
  std::string From;
  std::string AuthorType;
  bool Sent = false;
  std::string Kind;
  bool SaveToDesktop = false;
  static constexpr auto Fields() {
    using R = Summary;
    return std::tuple{json::Field("title", &R::Title),      json::Field("body", &R::Body),
                      json::Omit("from", &R::From),         json::Omit("author_type", &R::AuthorType),
                      json::Omit("sent", &R::Sent),         json::Omit("kind", &R::Kind),
                      json::Omit("save_to_desktop", &R::SaveToDesktop)};
  }
};

struct AIStatus {
  bool Active = false;
  std::string Mode;
  std::string AttachedBy;
  std::string ExpiresAt;
  static constexpr auto Fields() {
    using R = AIStatus;
    return std::tuple{json::Field("active", &R::Active), json::Omit("mode", &R::Mode),
                      json::Omit("attached_by", &R::AttachedBy), json::Omit("expires_at", &R::ExpiresAt)};
  }
};

// Towards the user interface.
struct ScreenStatus {
  bool Active = false;
  std::string Mode;
  std::string ViewerID;
  std::string StartedBy;
  std::string Reason;
  static constexpr auto Fields() {
    using R = ScreenStatus;
    return std::tuple{json::Field("active", &R::Active), json::Omit("mode", &R::Mode),
                      json::Omit("viewer_id", &R::ViewerID), json::Omit("started_by", &R::StartedBy),
                      json::Omit("reason", &R::Reason)};
  }
};

// ---- Commands ----

struct Exec {
  std::string StreamID;
  std::string Cmd;
  std::string Shell;
  std::string Cwd;
  int64_t TimeoutSec = 0;
  std::string Label;
  static constexpr auto Fields() {
    using R = Exec;
    return std::tuple{json::Field("stream_id", &R::StreamID), json::Field("cmd", &R::Cmd),
                      json::Omit("shell", &R::Shell),         json::Omit("cwd", &R::Cwd),
                      json::Omit("timeout_sec", &R::TimeoutSec), json::Omit("label", &R::Label)};
  }
};

struct ExecOutput {
  std::string StreamID;
  std::string Stream;
  std::string Data;
  static constexpr auto Fields() {
    using R = ExecOutput;
    return std::tuple{json::Field("stream_id", &R::StreamID), json::Field("stream", &R::Stream),
                      json::Field("data", &R::Data)};
  }
};

struct ExecExit {
  std::string StreamID;
  int64_t ExitCode = 0;
  std::string Error;
  int64_t DurationMs = 0;
  static constexpr auto Fields() {
    using R = ExecExit;
    return std::tuple{json::Field("stream_id", &R::StreamID), json::Field("exit_code", &R::ExitCode),
                      json::Omit("error", &R::Error), json::Field("duration_ms", &R::DurationMs)};
  }
};

struct ExecCancel {
  std::string StreamID;
  static constexpr auto Fields() { return std::tuple{json::Field("stream_id", &ExecCancel::StreamID)}; }
};

// ---- Files ----

struct FileList {
  std::string Path;
  static constexpr auto Fields() { return std::tuple{json::Field("path", &FileList::Path)}; }
};

struct FileEntry {
  std::string Name;
  std::string Path;
  bool IsDir = false;
  int64_t Size = 0;
  std::string ModTime;
  std::string Mode;
  static constexpr auto Fields() {
    using R = FileEntry;
    return std::tuple{json::Field("name", &R::Name),   json::Field("path", &R::Path),
                      json::Field("is_dir", &R::IsDir), json::Field("size", &R::Size),
                      json::Field("mod_time", &R::ModTime), json::Field("mode", &R::Mode)};
  }
};

struct FileListResult {
  std::string Path;
  std::string Parent;
  std::string Sep;
  std::vector<FileEntry> Entries;  // never absent: [] when there is nothing
  std::string Error;
  static constexpr auto Fields() {
    using R = FileListResult;
    return std::tuple{json::Field("path", &R::Path), json::Omit("parent", &R::Parent), json::Field("sep", &R::Sep),
                      json::Field("entries", &R::Entries), json::Omit("error", &R::Error)};
  }
};

struct FileGet {
  uint64_t TransferID = 0;
  std::string Path;
  static constexpr auto Fields() {
    using R = FileGet;
    return std::tuple{json::Field("transfer_id", &R::TransferID), json::Field("path", &R::Path)};
  }
};

struct FilePut {
  uint64_t TransferID = 0;
  std::string Path;
  int64_t Size = 0;
  bool Overwrite = false;
  static constexpr auto Fields() {
    using R = FilePut;
    return std::tuple{json::Field("transfer_id", &R::TransferID), json::Field("path", &R::Path),
                      json::Field("size", &R::Size), json::Field("overwrite", &R::Overwrite)};
  }
};

// Stops the transfer of that id: the agent answers with a file_ack "cancelled"; a
// transfer it does not know (or has finished) is left alone.
struct FileCancel {
  uint64_t TransferID = 0;
  static constexpr auto Fields() { return std::tuple{json::Field("transfer_id", &FileCancel::TransferID)}; }
};

struct FileAck {
  uint64_t TransferID = 0;
  std::string Status;  // "ready", "done", "error"; "cancelled" after a file_cancel
  int64_t Size = 0;
  std::string SHA256;
  std::string Error;
  static constexpr auto Fields() {
    using R = FileAck;
    return std::tuple{json::Field("transfer_id", &R::TransferID), json::Field("status", &R::Status),
                      json::Omit("size", &R::Size), json::Omit("sha256", &R::SHA256), json::Omit("error", &R::Error)};
  }
};

// ---- Inventory ----

struct Disk {
  std::string Mount;
  std::string FS;
  uint64_t Total = 0;
  uint64_t Free = 0;
  static constexpr auto Fields() {
    using R = Disk;
    return std::tuple{json::Field("mount", &R::Mount), json::Omit("fs", &R::FS), json::Field("total", &R::Total),
                      json::Field("free", &R::Free)};
  }
};

struct NetIface {
  std::string Name;
  std::string MAC;
  std::vector<std::string> Addrs;
  bool Up = false;
  static constexpr auto Fields() {
    using R = NetIface;
    return std::tuple{json::Field("name", &R::Name), json::Omit("mac", &R::MAC), json::Field("addrs", &R::Addrs),
                      json::Field("up", &R::Up)};
  }
};

struct PhysicalDisk {
  std::string Model;
  uint64_t SizeBytes = 0;
  std::string MediaType;
  std::string Health;
  static constexpr auto Fields() {
    using R = PhysicalDisk;
    return std::tuple{json::Field("model", &R::Model), json::Field("size_bytes", &R::SizeBytes),
                      json::Omit("media_type", &R::MediaType), json::Omit("health", &R::Health)};
  }
};

struct Hardware {
  std::string Manufacturer;
  std::string Model;
  std::string SerialNumber;
  std::string BIOSVersion;
  std::string BIOSDate;
  std::vector<std::string> GPUs;
  std::vector<PhysicalDisk> PhysicalDisks;
  static constexpr auto Fields() {
    using R = Hardware;
    return std::tuple{json::Omit("manufacturer", &R::Manufacturer), json::Omit("model", &R::Model),
                      json::Omit("serial_number", &R::SerialNumber), json::Omit("bios_version", &R::BIOSVersion),
                      json::Omit("bios_date", &R::BIOSDate),         json::Omit("gpus", &R::GPUs),
                      json::Omit("physical_disks", &R::PhysicalDisks)};
  }
};

struct Activation {
  bool Activated = false;
  std::string Status;
  std::string Product;
  std::string Channel;
  static constexpr auto Fields() {
    using R = Activation;
    return std::tuple{json::Field("activated", &R::Activated), json::Field("status", &R::Status),
                      json::Omit("product", &R::Product), json::Omit("channel", &R::Channel)};
  }
};

struct AntivirusStatus {
  std::string Name;
  bool Enabled = false;
  bool UpToDate = false;
  static constexpr auto Fields() {
    using R = AntivirusStatus;
    return std::tuple{json::Field("name", &R::Name), json::Field("enabled", &R::Enabled),
                      json::Field("up_to_date", &R::UpToDate)};
  }
};

struct DefenderStatus {
  bool Enabled = false;
  bool RealTime = false;
  std::string SignaturesUpdated;
  static constexpr auto Fields() {
    using R = DefenderStatus;
    return std::tuple{json::Field("enabled", &R::Enabled), json::Field("real_time", &R::RealTime),
                      json::Omit("signatures_updated", &R::SignaturesUpdated)};
  }
};

struct FirewallProfile {
  std::string Name;
  bool Enabled = false;
  static constexpr auto Fields() {
    using R = FirewallProfile;
    return std::tuple{json::Field("name", &R::Name), json::Field("enabled", &R::Enabled)};
  }
};

struct Security {
  std::optional<proto::Activation> Activation;
  std::vector<AntivirusStatus> Antivirus;
  std::optional<DefenderStatus> Defender;
  std::vector<FirewallProfile> Firewall;
  std::string DiskEncryption;
  std::string LastUpdate;
  std::string LastUpdateID;
  bool PendingReboot = false;
  // Windows PowerShell's language mode ("FullLanguage", or "ConstrainedLanguage"
  // where AppLocker or WDAC lock it down); empty where not known.
  std::string PowerShellLanguageMode;
  static constexpr auto Fields() {
    using R = Security;
    return std::tuple{json::Omit("activation", &R::Activation),
                      json::Omit("antivirus", &R::Antivirus),
                      json::Omit("defender", &R::Defender),
                      json::Omit("firewall", &R::Firewall),
                      json::Omit("disk_encryption", &R::DiskEncryption),
                      json::Omit("last_update", &R::LastUpdate),
                      json::Omit("last_update_id", &R::LastUpdateID),
                      json::Field("pending_reboot", &R::PendingReboot),
                      json::Omit("powershell_language_mode", &R::PowerShellLanguageMode)};
  }
};

struct SysinfoResult {
  std::string Hostname;
  std::string OS;
  std::string OSVersion;
  std::string Arch;
  std::string CPUModel;
  int64_t CPUCores = 0;
  uint64_t RAMTotal = 0;
  uint64_t RAMFree = 0;
  uint64_t UptimeSec = 0;
  std::optional<std::vector<Disk>> Disks;         // null when absent
  std::optional<std::vector<NetIface>> Network;   // null when absent
  std::string LoggedInUser;
  std::optional<proto::Hardware> Hardware;
  std::optional<proto::Security> Security;
  std::string Error;
  static constexpr auto Fields() {
    using R = SysinfoResult;
    return std::tuple{json::Field("hostname", &R::Hostname),
                      json::Field("os", &R::OS),
                      json::Field("os_version", &R::OSVersion),
                      json::Field("arch", &R::Arch),
                      json::Field("cpu_model", &R::CPUModel),
                      json::Field("cpu_cores", &R::CPUCores),
                      json::Field("ram_total", &R::RAMTotal),
                      json::Field("ram_free", &R::RAMFree),
                      json::Field("uptime_sec", &R::UptimeSec),
                      json::Field("disks", &R::Disks),
                      json::Field("network", &R::Network),
                      json::Field("logged_in_user", &R::LoggedInUser),
                      json::Omit("hardware", &R::Hardware),
                      json::Omit("security", &R::Security),
                      json::Omit("error", &R::Error)};
  }
};

// ---- Screen ----

struct ICEServer {
  std::vector<std::string> URLs;
  std::string Username;
  std::string Credential;
  static constexpr auto Fields() {
    using R = ICEServer;
    return std::tuple{json::Field("urls", &R::URLs), json::Omit("username", &R::Username),
                      json::Omit("credential", &R::Credential)};
  }
};

struct ScreenStart {
  std::string ViewerID;
  std::string Mode;
  std::vector<ICEServer> ICEServers;
  bool RelayOnly = false;
  std::string TechName;
  std::string Transport;
  std::string Display;  // an id of "screen_displays"; empty: the primary monitor
  static constexpr auto Fields() {
    using R = ScreenStart;
    return std::tuple{json::Field("viewer_id", &R::ViewerID),    json::Field("mode", &R::Mode),
                      json::Field("ice_servers", &R::ICEServers), json::Omit("relay_only", &R::RelayOnly),
                      json::Omit("tech_name", &R::TechName),     json::Omit("transport", &R::Transport),
                      json::Omit("display", &R::Display)};
  }
};

// One monitor, in physical pixels of the virtual desktop (the primary
// monitor's top-left corner is 0,0; others may lie at negative coordinates).
struct DisplayInfo {
  std::string ID;
  std::string Name;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool Primary = false;
  static constexpr auto Fields() {
    using R = DisplayInfo;
    return std::tuple{json::Field("id", &R::ID),         json::Field("name", &R::Name),
                      json::Field("x", &R::X),           json::Field("y", &R::Y),
                      json::Field("width", &R::Width),   json::Field("height", &R::Height),
                      json::Field("primary", &R::Primary)};
  }
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The monitors, when a session starts and whenever they change; current is the
// one being shared.
struct ScreenDisplays {
  std::string ViewerID;
  std::vector<DisplayInfo> Displays;  // never absent
  std::string Current;
  static constexpr auto Fields() {
    using R = ScreenDisplays;
    return std::tuple{json::Field("viewer_id", &R::ViewerID), json::Field("displays", &R::Displays),
                      json::Field("current", &R::Current)};
  }
};

struct ScreenDisplay {
  std::string ViewerID;
  std::string Display;  // empty: the primary monitor
  static constexpr auto Fields() {
    using R = ScreenDisplay;
    return std::tuple{json::Field("viewer_id", &R::ViewerID), json::Field("display", &R::Display)};
  }
};

// Clipboard text; an answer that refuses one carries only the error.
inline constexpr size_t kMaxClipboardText = 1 << 20;  // bytes of UTF-8

struct Clipboard {
  std::string Text;
  std::string Error;
  static constexpr auto Fields() {
    using R = Clipboard;
    return std::tuple{json::Omit("text", &R::Text), json::Omit("error", &R::Error)};
  }
};

// What became of the technician's input, told once per case (a window that refuses it).
struct InputNotice {
  std::string ViewerID;
  std::string Text;
  static constexpr auto Fields() {
    using R = InputNotice;
    return std::tuple{json::Field("viewer_id", &R::ViewerID), json::Field("text", &R::Text)};
  }
};

struct ScreenStop {
  std::string ViewerID;
  std::string Reason;
  static constexpr auto Fields() {
    using R = ScreenStop;
    return std::tuple{json::Omit("viewer_id", &R::ViewerID), json::Omit("reason", &R::Reason)};
  }
};

struct ScreenMode {
  std::string Mode;
  static constexpr auto Fields() { return std::tuple{json::Field("mode", &ScreenMode::Mode)}; }
};

struct ScreenInput {
  std::string ViewerID;
  json::RawJSON Event;  // one input event, passed on as it came
  static constexpr auto Fields() {
    using R = ScreenInput;
    return std::tuple{json::Field("viewer_id", &R::ViewerID), json::Field("event", &R::Event)};
  }
};

struct WebRTCSignal {
  std::string ViewerID;
  std::string SDP;
  std::string Candidate;  // an ICE candidate as its JSON text
  static constexpr auto Fields() {
    using R = WebRTCSignal;
    return std::tuple{json::Field("viewer_id", &R::ViewerID), json::Omit("sdp", &R::SDP),
                      json::Omit("candidate", &R::Candidate)};
  }
};

// ---- Presence and enrollment ----

struct JumpHello {
  std::string AgentVersion;
  std::string OSVersion;
  std::string Hostname;
  bool Unattended = false;
  static constexpr auto Fields() {
    using R = JumpHello;
    return std::tuple{json::Field("agent_version", &R::AgentVersion), json::Field("os_version", &R::OSVersion),
                      json::Field("hostname", &R::Hostname), json::Field("unattended", &R::Unattended)};
  }
};

struct JumpSession {
  std::string SessionID;
  std::string TechName;
  static constexpr auto Fields() {
    using R = JumpSession;
    return std::tuple{json::Field("session_id", &R::SessionID), json::Field("tech_name", &R::TechName)};
  }
};

struct EnrollRequest {
  std::string Token;
  std::string Hostname;
  std::string OS;
  std::string OSVersion;
  std::string AgentVersion;
  std::string PublicKey;
  bool Unattended = false;
  std::string TermsVersion;
  int64_t Timestamp = 0;
  std::string Signature;
  static constexpr auto Fields() {
    using R = EnrollRequest;
    return std::tuple{json::Field("token", &R::Token),
                      json::Field("hostname", &R::Hostname),
                      json::Field("os", &R::OS),
                      json::Field("os_version", &R::OSVersion),
                      json::Field("agent_version", &R::AgentVersion),
                      json::Field("public_key", &R::PublicKey),
                      json::Field("unattended", &R::Unattended),
                      json::Field("terms_version", &R::TermsVersion),
                      json::Field("ts", &R::Timestamp),
                      json::Field("sig", &R::Signature)};
  }
};

struct EnrollResponse {
  std::string DeviceID;
  std::string CustomerName;
  std::string CertPEM;
  std::string CAPEM;
  std::string JumpURL;
  std::vector<std::string> JumpPins;
  std::string NotAfter;
  static constexpr auto Fields() {
    using R = EnrollResponse;
    return std::tuple{json::Field("device_id", &R::DeviceID), json::Field("customer_name", &R::CustomerName),
                      json::Field("cert_pem", &R::CertPEM),   json::Field("ca_pem", &R::CAPEM),
                      json::Field("jump_url", &R::JumpURL),   json::Field("jump_pins", &R::JumpPins),
                      json::Field("not_after", &R::NotAfter)};
  }
};

}  // namespace zelk::proto
