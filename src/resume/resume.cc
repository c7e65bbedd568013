#include "resume/resume.h"

#include <utility>

#include "base/fsutil.h"
#include "resume/restart_entry.h"

namespace zelk::resume {

const base::Error ErrNothingToResume = base::NewError("nothing to resume");
const base::Error ErrTooOldToResume = base::NewError("too old to resume");

namespace {

bool lowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool ValidSessionID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !lowerHex(id[i])) return false;
  }
  return true;
}

base::Error write(const std::filesystem::path& dir, const std::string& exe, Marker m) {
  if (!m.SessionID.empty() && !ValidSessionID(m.SessionID)) return base::NewError("bad session id");
  if (m.Request) m.Request->AccountToken.clear();
  m.Updated = base::Timestamp::From(base::Now());
  if (base::Error err = base::WriteFileAtomic(dir / kFileName, base::json::Encode(m))) return err;
  return registerEntry(exe);
}

base::Error ArmRequest(const std::filesystem::path& dir, const std::string& exe, const proto::Intake& request,
                       const std::string& terms) {
  Marker m;
  m.Request = request;
  m.TermsVersion = terms;
  return write(dir, exe, std::move(m));
}

base::Error ArmSession(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id,
                       const std::optional<proto::Intake>& request, const std::string& terms,
                       const std::string& tech_name) {
  Marker m;
  m.SessionID = session_id;
  m.Request = request;
  m.TermsVersion = terms;
  m.TechName = tech_name;
  return write(dir, exe, std::move(m));
}

base::Error Arm(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id) {
  return ArmSession(dir, exe, session_id, std::nullopt, "");
}

base::Error ArmWithdrawn(const std::filesystem::path& dir, const std::string& exe, const std::string& session_id,
                         const std::optional<proto::Intake>& request, const std::string& terms) {
  Marker m;
  m.SessionID = session_id;
  m.Request = request;
  m.TermsVersion = terms;
  m.AskConsent = true;
  return write(dir, exe, std::move(m));
}

void Disarm(const std::filesystem::path& dir) {
  (void)base::RemoveFile(dir / kFileName);
  (void)unregisterEntry();
}

base::Result<Marker> Load(const std::filesystem::path& dir, base::WallTime now) {
  auto text = base::ReadFile(dir / kFileName);
  if (!text.ok()) return ErrNothingToResume;
  Marker m;
  if (base::json::Decode(*text, m)) return ErrNothingToResume;
  if (!m.SessionID.empty() && !ValidSessionID(m.SessionID)) return ErrNothingToResume;
  if (m.SessionID.empty() && !m.Request) return ErrNothingToResume;
  // Compared this way round so that no date in the file can overflow the subtraction.
  if (m.Updated < base::Timestamp::From(now - kMaxAge)) return ErrTooOldToResume;
  return m;
}

}  // namespace zelk::resume
