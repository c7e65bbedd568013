#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/instance_lock.h"

namespace zelk::app {

const base::Error ErrLocked = base::NewError("already running");

namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::NewError("open " + path + ": " + strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return ErrLocked;
    return base::NewError("lock " + path + ": " + strerror(e));
  }
  return std::unique_ptr<InstanceLock>(new FileLock(fd));
}

}  // namespace zelk::app
