// The inventory: what the technician (and the hello) learn about the computer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "proto/messages.h"

namespace zelk::sysinfo {

// A complete inventory. Never fails: a failure to gather the operating
// system's part is reported in the result's error, beside the agent's own facts.
// Ending ctx stops the collection (the Windows script is killed).
proto::SysinfoResult Collect(const base::Context& ctx = base::Background());

// Fills the members that come from the operating system's inventory (Windows:
// the PowerShell script; Linux: /proc, /sys and friends). On failure the
// record is left unchanged and the error returned.
base::Error collectOS(const base::Context& ctx, proto::SysinfoResult& r);

// The network interfaces other than loopback that are up or have an address.
std::vector<proto::NetIface> interfaces();

// (activated, text) for a Windows licence status number.
std::pair<bool, std::string> ActivationStatus(int64_t status);

struct AVState {
  bool enabled = false;
  bool up_to_date = false;
};
// Security Center's product state: enabled is bit 12, out of date is bit 4.
AVState DecodeAVState(int64_t state);

// The media type of a physical disk as a name: "HDD", "SSD", "SCM", empty for
// unspecified; any other text as it is.
std::string mediaName(std::string_view media);

// Decodes the Windows inventory script's JSON and fills r from it; now is the
// time the boot time is measured against. On a decoding error r is unchanged.
base::Error ApplyWinInfo(std::string_view json, base::WallTime now, proto::SysinfoResult& r);

}  // namespace zelk::sysinfo
