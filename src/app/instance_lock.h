// One running jump per data folder: an exclusive lock on a file in it, held for the
// life of the process and let go by the system when the process ends, however it ends.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace zelk::app {

extern const base::Error ErrLocked;  // "already running"

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock on path without waiting; ErrLocked when another process holds it.
base::Result<std::unique_ptr<InstanceLock>> LockInstance(const std::string& path);

}  // namespace zelk::app
