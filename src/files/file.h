// The few file facilities that listings and transfers need, with error texts
// that name the operation and the path, wrapping base::ErrNotExist,
// base::ErrExist and ErrPermission where they apply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::files {

extern const base::Error ErrPermission;  // "permission denied"

// The text a technician sees: "no such file or directory" for a missing file
// or folder, "permission denied" for refused access, else the error's own text.
std::string friendly(const base::Error& err);

enum class Kind { kMissing, kFile, kDir, kOther };

// What is at path, following symbolic links; a missing path is not an error.
base::Result<Kind> StatKind(const std::string& path);

struct FileInfo {
  bool regular = false;
  int64_t size = 0;
};

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens for reading (never blocks on a named pipe).
  static base::Result<std::unique_ptr<File>> OpenRead(const std::string& path);
  // A new file in dir named prefix followed by random decimal digits, created
  // exclusively so that it never replaces anything.
  static base::Result<std::unique_ptr<File>> CreateTemp(const std::string& dir, std::string_view prefix);

  const std::string& Path() const { return path_; }
  base::Result<FileInfo> Stat();
  // Up to n bytes; 0 at the end of the file.
  base::Result<size_t> Read(char* buf, size_t n);
  base::Error Write(std::string_view data);
  // Gives the file the permission bits of the file at path, when there is one
  // (Linux; nothing to do on Windows).
  base::Error TakeModeOf(const std::string& path);
  base::Error Sync();
  // Asks the system to start writing a range to disk now rather than when its
  // own timers fire, so a later Sync has less to wait for. Only a hint.
  void StartWriteback(int64_t offset, int64_t n);
  // Closing twice is harmless.
  base::Error Close();

 private:
  File(intptr_t handle, std::string path) : h_(handle), path_(std::move(path)) {}
  intptr_t h_;
  std::string path_;
};

// Moves from over to in one step, replacing a file there.
base::Error RenameReplace(const std::string& from, const std::string& to);
// Moves from to to only when nothing is there; fails wrapping base::ErrExist otherwise.
base::Error RenameNoReplace(const std::string& from, const std::string& to);
// Removes a file; a missing file is not an error.
base::Error Remove(const std::string& path);

}  // namespace zelk::files
