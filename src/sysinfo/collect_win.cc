#include <chrono>

#include "base/context.h"
#include "platform/powershell.h"
#include "platform/process_output.h"
#include "sysinfo/inventory_script.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

base::Error collectOS(const base::Context& parent, proto::SysinfoResult& r) {
  platform::ProcessSpec launch = platform::PowerShellLaunch(platform::PowerShellPath(), kInventoryScript, false);
  launch.hidden = true;
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(60));
  auto out = platform::CollectOutput(ctx, launch);
  cancel();
  if (!out.ok()) {
    if (base::Is(out.err(), base::ErrDeadlineExceeded)) return base::NewError("inventory script timed out after 1m0s");
    return out.err();
  }
  return ApplyWinInfo(*out, base::Now(), r);
}

}  // namespace zelk::sysinfo
