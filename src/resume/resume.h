// The resume marker: while a help request waits in line or a session is active,
// a small file in the data folder says what to rejoin, and a one-time restart
// entry starts the agent again at the user's next logon with -resume auto. A
// normal end of the program disarms both, so a marker survives only when the
// process was stopped from outside (a restart of the computer).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "proto/messages.h"

namespace zelk::resume {

// The marker file's name in the data folder.
inline constexpr std::string_view kFileName = "resume.json";

// How long after it was written a marker may still be used.
inline constexpr std::chrono::seconds kMaxAge{7200};

struct Marker {
  std::string SessionID;                // the session to rejoin; empty while a request only waits in line
  std::optional<proto::Intake> Request;  // the request to file again; never holds the account token
  std::string TermsVersion;             // the terms version the user accepted
  // The user withdrew consent during the session: a rejoin must ask again. Absent
  // (false) in every other marker, older ones included.
  bool AskConsent = false;
  // The technician's name, for the user's banner and notices of a session rejoined
  // after a restart without a question (which would have named them).
  std::string TechName;
  base::Timestamp Updated;  // when the marker was written; any date a file can hold
  static constexpr auto Fields() {
    using R = Marker;
    namespace json = base::json;
    return std::tuple{json::Omit("session_id", &R::SessionID), json::Omit("request", &R::Request),
                      json::Omit("terms_version", &R::TermsVersion), json::Omit("ask_consent", &R::AskConsent),
                      json::Omit("tech_name", &R::TechName), json::Field("updated", &R::Updated)};
  }
};

// Load's two failures, compared by identity.
extern const base::Error ErrNothingToResume;  // "nothing to resume"
extern const base::Error ErrTooOldToResume;   // "too old to resume"

// Exactly 8-4-4-4-12 lower-case hexadecimal digits separated by dashes.
bool ValidSessionID(std::string_view id);

// Arms the marker: writes m (without the request's account token, stamped now)
// to resume.json in dir, then adds or replaces the restart entry for the
// program exe. A bad session id writes nothing ("bad session id"); a file
// failure is returned before the restart entry is touched.
base::Error write(const std::filesystem::path& dir, const std::string& exe, Marker m);

// A request waiting in line: no session id.
base::Error ArmRequest(const std::filesystem::path& dir, const std::string& exe, const proto::Intake& request,
                       const std::string& terms);
// An active session; the request may be absent and the terms version empty.
base::Error ArmSession(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id,
                       const std::optional<proto::Intake>& request, const std::string& terms,
                       const std::string& tech_name = "");
// An active session with nothing but its id.
base::Error Arm(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id);
// A session whose consent the user withdrew: as ArmSession, and a rejoin asks again.
base::Error ArmWithdrawn(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id,
                         const std::optional<proto::Intake>& request, const std::string& terms);

// Removes the marker file and the restart entry. Never fails and logs nothing:
// either may already be gone.
void Disarm(const std::filesystem::path& dir);

// The marker in dir, when it names something to rejoin and is at most kMaxAge
// old at now (a marker dated in the future is accepted). Fails with
// ErrNothingToResume or ErrTooOldToResume.
base::Result<Marker> Load(const std::filesystem::path& dir, base::WallTime now);
inline base::Result<Marker> Load(const std::filesystem::path& dir) { return Load(dir, base::Now()); }

// Called at start-up when the agent was started with the resume option: the
// restart entry has done its job. Windows deletes a RunOnce value by itself
// before it starts the program; the Linux autostart file stays until removed.
// Failures are ignored, as in Disarm.
void RemoveRestartEntry();

}  // namespace zelk::resume
