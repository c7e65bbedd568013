#include "sysinfo/host.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

proto::SysinfoResult Collect(const base::Context& ctx) {
  proto::SysinfoResult r;
  r.OS = std::string(kOS);
  r.Arch = std::string(kArch);
  r.CPUCores = usableCores();
  r.Disks.emplace();
  r.Network = interfaces();
  r.Hostname = hostName();
  r.LoggedInUser = accountName();
  if (base::Error err = collectOS(ctx, r)) r.Error = err.Text();
  return r;
}

}  // namespace zelk::sysinfo
