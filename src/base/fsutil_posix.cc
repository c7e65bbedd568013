#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/fsutil.h"

namespace zelk::base {

namespace {

// "open /a/b: permission denied", wrapping ErrNotExist / ErrExist where it applies.
Error PathError(std::string_view op, const std::filesystem::path& p, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  std::string text = std::string(op) + " " + p.string() + ": " + msg;
  if (err == ENOENT) return Error::WrapText(ErrNotExist, text);
  if (err == EEXIST) return Error::WrapText(ErrExist, text);
  return NewError(text);
}

Error WriteAll(int fd, std::string_view data, const std::filesystem::path& p) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", p, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", p, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return PathError("read", p, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Writes data to a new owner-only file beside p and flushes it to disk.
Result<std::filesystem::path> WriteTemp(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::path dir = p.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  for (int tries = 0; fd < 0; tries++) {
    tmp = dir / ("." + p.filename().string() + ".tmp" + std::to_string(rd() % 1000000000));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || tries > 100)) return PathError("open", tmp, errno);
  }
  Error err = WriteAll(fd, data, tmp);
  if (!err && ::fchmod(fd, 0600) != 0) err = PathError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = PathError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = PathError("close", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return tmp;
}

}  // namespace

Error WriteFileAtomic(const std::filesystem::path& p, std::string_view data) {
  auto tmp = WriteTemp(p, data);
  if (!tmp.ok()) return tmp.err();
  if (::rename(tmp->c_str(), p.c_str()) != 0) {
    Error err = PathError("rename", p, errno);
    ::unlink(tmp->c_str());
    return err;
  }
  return Error();
}

Error CreateFileExclusive(const std::filesystem::path& p, std::string_view data) {
  // Linked into place whole: a reader never sees it half-written, and of two
  // concurrent creators one wins and the other gets EEXIST.
  auto tmp = WriteTemp(p, data);
  if (!tmp.ok()) return tmp.err();
  Error err;
  if (::link(tmp->c_str(), p.c_str()) != 0) err = PathError("open", p, errno);
  ::unlink(tmp->c_str());
  return err;
}

Error MkdirAll(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", p, ENOTDIR);
  }
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (Error e = MkdirAll(parent)) return e;
  }
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return PathError("mkdir", p, errno);
  return Error();
}

Error MakePrivateDir(const std::filesystem::path& p) {
  if (Error e = MkdirAll(p)) return e;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return PathError("stat", p, errno);
  if (st.st_uid != ::geteuid()) return NewError("the folder " + p.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) return PathError("chmod", p, errno);
  return Error();
}

Result<std::FILE*> OpenAppend(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", p, errno);
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    int e = errno;
    ::close(fd);
    return PathError("open", p, e);
  }
  return f;
}

Error RemoveFile(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return PathError("remove", p, errno);
  return Error();
}

}  // namespace zelk::base
