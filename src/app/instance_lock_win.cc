#include <windows.h>

#include "app/instance_lock.h"
#include "base/wide.h"

namespace zelk::app {

const base::Error ErrLocked = base::NewError("already running");

namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(HANDLE h) : h_(h) {}
  ~FileLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& path) {
  // No sharing: a second open fails while this handle lives.
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return ErrLocked;
    return base::NewError("open " + path + ": error " + std::to_string(e));
  }
  return std::unique_ptr<InstanceLock>(new FileLock(h));
}

}  // namespace zelk::app
