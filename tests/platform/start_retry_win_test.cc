// The one retry of a process start: only for failures on the way, and only once.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/start_retry_win.h"

namespace zelk::platform {
namespace {

// A start that fails with the given codes in turn (0 starts), counting its calls.
struct ScriptedStart {
  std::vector<DWORD> codes;
  size_t calls = 0;
  BOOL operator()() {
    DWORD code = codes[calls < codes.size() ? calls : codes.size() - 1];
    calls++;
    SetLastError(code);
    return code == 0;
  }
};

TEST(StartRetry, TransientFailuresAreTriedOnceMore) {
  struct Case {
    std::vector<DWORD> codes;
    DWORD want;
    size_t calls;
  } cases[] = {
      {{0}, 0, 1},
      {{ERROR_INTERNAL_ERROR, 0}, 0, 2},  // Wine: the new process died before it ran
      {{ERROR_SHARING_VIOLATION, 0}, 0, 2},
      {{ERROR_NO_SYSTEM_RESOURCES, 0}, 0, 2},
      {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, ERROR_INTERNAL_ERROR, 2},  // once only
      {{ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, 2},
      {{ERROR_FILE_NOT_FOUND, 0}, ERROR_FILE_NOT_FOUND, 1},
      {{ERROR_ACCESS_DENIED, 0}, ERROR_ACCESS_DENIED, 1},
      {{ERROR_FILENAME_EXCED_RANGE, 0}, ERROR_FILENAME_EXCED_RANGE, 1},
      {{ERROR_BAD_EXE_FORMAT, 0}, ERROR_BAD_EXE_FORMAT, 1},
  };
  for (const auto& c : cases) {
    ScriptedStart start{c.codes};
    EXPECT_EQ(StartRetryingOnce(std::ref(start), 1), c.want) << c.codes[0];
    EXPECT_EQ(start.calls, c.calls) << c.codes[0];
  }
}

}  // namespace
}  // namespace zelk::platform
