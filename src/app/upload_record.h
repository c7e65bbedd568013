// The temporary files of this process's uploads under way, kept in a record in
// the data folder beside a lock the process holds for as long as it lives. An
// agent killed outright cannot remove its temporary files; the next start finds
// its record unlocked and removes them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/instance_lock.h"
#include "base/log.h"
#include "files/upload_temps.h"

namespace zelk::app {

class UploadRecord final : public files::UploadTemps {
 public:
  // Stops telling, and removes this process's record and lock.
  ~UploadRecord() override;

  void Added(const std::string& path) override;
  void Removed(const std::string& path) override;

 private:
  friend std::unique_ptr<UploadRecord> keepUploadRecord(const std::string& dir, const base::Logger& log);
  UploadRecord(std::filesystem::path file, std::filesystem::path lock_file, std::unique_ptr<InstanceLock> lock,
               base::Logger log)
      : file_(std::move(file)), lockFile_(std::move(lock_file)), lock_(std::move(lock)), log_(std::move(log)) {}
  void writeLocked();

  const std::filesystem::path file_, lockFile_;
  std::unique_ptr<InstanceLock> lock_;
  base::Logger log_;
  std::mutex mu_;
  std::set<std::string> paths_;
};

// Removes the temporary files that records of ended processes name (only
// files whose name is exactly an upload's temporary name), then starts this
// process's record and has uploads tell it. nullptr (logged) when the record
// cannot be kept: uploads work as before, unrecorded.
std::unique_ptr<UploadRecord> keepUploadRecord(const std::string& dir, const base::Logger& log);

}  // namespace zelk::app
