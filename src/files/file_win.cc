#include <windows.h>

#include <random>

#include "files/file.h"
#include "files/win_text.h"

namespace zelk::files {

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

base::Result<Kind> StatKind(const std::string& path) {
  std::wstring w = SysPath(path);
  // Opening the path follows symbolic links and junctions to their target.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) attrs = info.dwFileAttributes;
    CloseHandle(h);
  }
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    // Files that cannot be opened at all (the page file) still have attributes.
    attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
        return Kind::kMissing;
      }
      return WinPathError("stat", path, code);
    }
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDir;
  if (attrs & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) return Kind::kOther;
  return Kind::kFile;
}

File::~File() { (void)Close(); }

base::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  // Backup semantics let a folder open too, so that it is refused as "not a regular file".
  HANDLE h = CreateFileW(SysPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return WinPathError("open", path, GetLastError());
  return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(h), path));
}

base::Result<std::unique_ptr<File>> File::CreateTemp(const std::string& dir, std::string_view prefix) {
  std::random_device rd;
  for (int tries = 0;; tries++) {
    bool has_sep = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
    std::string path = dir + (has_sep ? "" : "\\") + std::string(prefix) + std::to_string(rd());
    HANDLE h = CreateFileW(SysPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<File>(new File(reinterpret_cast<intptr_t>(h), path));
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS || tries >= 10000) return WinPathError("open", path, code);
  }
}

base::Result<FileInfo> File::Stat() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(H(h_), &info)) return WinPathError("stat", path_, GetLastError());
  bool regular = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
                 GetFileType(H(h_)) == FILE_TYPE_DISK;
  int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileInfo{regular, size};
}

base::Result<size_t> File::Read(char* buf, size_t n) {
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(H(h_), buf, want, &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
    return WinPathError("read", path_, code);
  }
  return static_cast<size_t>(got);
}

base::Error File::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(H(h_), data.data(), chunk, &wrote, nullptr)) return WinPathError("write", path_, GetLastError());
    data.remove_prefix(wrote);
  }
  return base::Error();
}

base::Error File::TakeModeOf(const std::string&) { return base::Error(); }

base::Error File::Sync() {
  if (!FlushFileBuffers(H(h_))) return WinPathError("sync", path_, GetLastError());
  return base::Error();
}

// The cache manager's lazy writer already writes dirty pages back within a
// second or so; there is no call to hurry it for a range.
void File::StartWriteback(int64_t, int64_t) {}

base::Error File::Close() {
  if (h_ == 0) return base::Error();
  HANDLE h = H(h_);
  h_ = 0;
  if (!CloseHandle(h)) return WinPathError("close", path_, GetLastError());
  return base::Error();
}

base::Error RenameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return WinPathError("rename", to, GetLastError());
  }
  return base::Error();
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(), 0)) return WinPathError("rename", to, GetLastError());
  return base::Error();
}

base::Error Remove(const std::string& path) {
  if (!DeleteFileW(SysPath(path).c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return WinPathError("remove", path, code);
  }
  return base::Error();
}

}  // namespace zelk::files
