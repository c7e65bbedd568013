#include "app/upload_record.h"

#include <random>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/fsutil.h"
#include "base/json.h"

namespace zelk::app {

namespace fs = std::filesystem;

namespace {

constexpr char kFolder[] = "uploads";  // in the data folder: <n>.lock and <n>.json, n random per process

struct Record {
  std::vector<std::string> Temps;
  static constexpr auto Fields() { return std::tuple{base::json::Field("temps", &Record::Temps)}; }
};

bool isLockName(const std::string& name) {
  return name.size() > 5 && name.ends_with(".lock") &&
         name.find_first_not_of("0123456789") == name.size() - 5;
}

// Removes path if it is one of our temporary files: a plain file (no link)
// with exactly an upload's temporary name.
void removeTemp(const std::string& path, const base::Logger& log) {
  fs::path p = base::PathFromUTF8(path);
  if (!p.is_absolute() || !files::IsUploadTempName(base::PathToUTF8(p.filename()))) return;
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() != fs::file_type::regular) return;
  if (fs::remove(p, ec)) log.Info("removed an unfinished upload's temporary file", {{"path", path}});
}

void sweep(const fs::path& folder, const base::Logger& log) {
  std::error_code ec;
  std::vector<fs::path> locks;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (isLockName(base::PathToUTF8(it->path().filename()))) locks.push_back(it->path());
  }
  for (const fs::path& lock_file : locks) {
    auto lock = LockInstance(base::PathToUTF8(lock_file));
    if (!lock.ok()) continue;  // its agent still runs (or the lock cannot be had)
    fs::path record = fs::path(lock_file).replace_extension(".json");
    if (auto text = base::ReadFile(record); text.ok()) {
      Record r;
      if (!base::json::Decode(*text, r)) {
        for (const std::string& t : r.Temps) removeTemp(t, log);
      }
    }
    fs::remove(record, ec);
    lock->reset();
    fs::remove(lock_file, ec);
  }
}

}  // namespace

std::unique_ptr<UploadRecord> keepUploadRecord(const std::string& dir, const base::Logger& log) {
  fs::path folder = base::PathFromUTF8(dir) / kFolder;
  if (base::Error err = base::MkdirAll(folder)) {
    log.Warn("uploads are not recorded", {{"err", err}});
    return nullptr;
  }
  sweep(folder, log);
  // A name another running agent holds is locked already: another is drawn.
  std::random_device rd;
  fs::path lock_file;
  base::Result<std::unique_ptr<InstanceLock>> lock = ErrLocked;
  for (int tries = 0; tries < 10 && !lock.ok() && base::Is(lock.err(), ErrLocked); tries++) {
    lock_file = folder / (std::to_string(rd()) + ".lock");
    lock = LockInstance(base::PathToUTF8(lock_file));
  }
  if (!lock.ok()) {
    log.Warn("uploads are not recorded", {{"err", lock.err()}});
    return nullptr;
  }
  std::unique_ptr<UploadRecord> r(
      new UploadRecord(fs::path(lock_file).replace_extension(".json"), lock_file, std::move(*lock), log));
  files::SetUploadTemps(r.get());
  return r;
}

UploadRecord::~UploadRecord() {
  files::SetUploadTemps(nullptr);
  std::error_code ec;
  fs::remove(file_, ec);
  lock_.reset();
  fs::remove(lockFile_, ec);
}

void UploadRecord::Added(const std::string& path) {
  std::lock_guard lk(mu_);
  paths_.insert(path);
  writeLocked();
}

void UploadRecord::Removed(const std::string& path) {
  std::lock_guard lk(mu_);
  if (paths_.erase(path)) writeLocked();
}

// The whole record, every time: it is small, and a torn one is never read.
void UploadRecord::writeLocked() {
  Record r{{paths_.begin(), paths_.end()}};
  if (base::Error err = base::WriteFileAtomic(file_, base::json::Encode(r)))
    log_.Warn("upload record not written", {{"err", err}});
}

}  // namespace zelk::app
