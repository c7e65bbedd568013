#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/fsutil.h"
#include "files/dir.h"
#include "files/file.h"
#include "files/mode.h"

namespace zelk::files {

namespace {

base::Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  std::string text = std::string(op) + " " + path + ": " + msg;
  if (err == ENOENT) return base::Error::WrapText(base::ErrNotExist, text);
  if (err == EACCES || err == EPERM) return base::Error::WrapText(ErrPermission, text);
  return base::NewError(text);
}

}  // namespace

base::Result<std::vector<DirName>> readDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return ErrnoError("open", dir, errno);
  std::vector<DirName> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the entry.
      struct stat st;
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(DirName{std::string(name), is_dir});
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return ErrnoError("readdir", dir, err);
  return out;
}

base::Result<EntryDetails> entryDetails(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("lstat", path, errno);
  EntryDetails d;
  d.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  d.mod_time = base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  d.mode = PosixModeText(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    d.link_to_dir = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  return d;
}

bool listTop(std::string_view, proto::FileListResult&) { return false; }

}  // namespace zelk::files
