// Process groups that end when the agent dies, however it dies. PR_SET_PDEATHSIG
// ends only the child the agent started; a shell that is still running leaves
// its own children (the command's programs) behind. So a small watchdog, a
// shell that reads a socket only the agent holds, kills every group still on
// its list when that socket ends, which it does when the agent's last
// descriptor closes: at its end, whatever the end.
#pragma once

#include <sys/types.h>

namespace zelk::platform {

// The group (led by a child of the agent) is killed should the agent die.
void WatchGroup(pid_t pgid);
// Taken off the list; called before its leader is reaped, while the number
// still names that group and no other.
void ForgetGroup(pid_t pgid);

}  // namespace zelk::platform
