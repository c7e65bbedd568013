#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/fsutil.h"
#include "files/file.h"

namespace zelk::files {

namespace {

base::Error PathError(std::string_view op, std::string_view path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  std::string text = std::string(op) + " " + std::string(path) + ": " + msg;
  if (err == ENOENT || err == ENOTDIR) return base::Error::WrapText(base::ErrNotExist, text);
  if (err == EACCES || err == EPERM) return base::Error::WrapText(ErrPermission, text);
  if (err == EEXIST) return base::Error::WrapText(base::ErrExist, text);
  return base::NewError(text);
}

int Fd(intptr_t h) { return static_cast<int>(h); }

}  // namespace

base::Result<Kind> StatKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Kind::kMissing;
    return PathError("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  return Kind::kOther;
}

File::~File() { (void)Close(); }

base::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PathError("open", path, errno);
  // Non-blocking only for the open itself (a named pipe would wait for a writer).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<File>(new File(fd, path));
}

base::Result<std::unique_ptr<File>> File::CreateTemp(const std::string& dir, std::string_view prefix) {
  std::random_device rd;
  for (int tries = 0;; tries++) {
    std::string path = dir + (dir.ends_with('/') ? "" : "/") + std::string(prefix) + std::to_string(rd());
    // 0666 before the umask, as any program's new file; O_EXCL never replaces one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<File>(new File(fd, path));
    if (errno != EEXIST || tries >= 10000) return PathError("open", path, errno);
  }
}

base::Result<FileInfo> File::Stat() {
  struct stat st;
  if (::fstat(Fd(h_), &st) != 0) return PathError("stat", path_, errno);
  return FileInfo{S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size)};
}

base::Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(Fd(h_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return PathError("read", path_, errno);
  }
}

base::Error File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(Fd(h_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Error();
}

base::Error File::TakeModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Error();
  if (::fchmod(Fd(h_), st.st_mode & 07777) != 0) return PathError("chmod", path_, errno);
  return base::Error();
}

base::Error File::Sync() {
  if (::fsync(Fd(h_)) != 0) return PathError("sync", path_, errno);
  return base::Error();
}

void File::StartWriteback(int64_t offset, int64_t n) {
  (void)::sync_file_range(Fd(h_), offset, n, SYNC_FILE_RANGE_WRITE);
}

base::Error File::Close() {
  if (h_ < 0) return base::Error();
  int fd = Fd(h_);
  h_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return base::Error();
}

base::Error RenameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", to, errno);
  return base::Error();
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return base::Error();
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return PathError("rename", to, err);
  // The file system cannot rename without replacing: a hard link fails just
  // the same when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return PathError("rename", to, errno);
  ::unlink(from.c_str());
  return base::Error();
}

base::Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return base::Error();
}

}  // namespace zelk::files
