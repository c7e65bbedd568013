#include "platform/start_retry_win.h"

namespace zelk::platform {

bool TransientStartError(DWORD code) {
  switch (code) {
    case ERROR_INTERNAL_ERROR:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
      return true;
    default:
      return false;
  }
}

DWORD StartRetryingOnce(const std::function<BOOL()>& start, DWORD pause_ms) {
  for (int attempt = 1;; attempt++) {
    if (start()) return 0;
    DWORD code = GetLastError();
    if (attempt == 2 || !TransientStartError(code)) return code;
    Sleep(pause_ms);
  }
}

}  // namespace zelk::platform
