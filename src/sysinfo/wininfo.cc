// The Windows inventory script's output and how it fills the result. Portable,
// so that the mapping is tested everywhere.
#include <algorithm>
#include <optional>

#include "base/json.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

namespace {

namespace json = base::json;

struct winPD {
  std::string model;
  uint64_t size = 0;
  std::string media;
  std::string health;
  static constexpr auto Fields() {
    using R = winPD;
    return std::tuple{json::Field("model", &R::model), json::Field("size", &R::size), json::Field("media", &R::media),
                      json::Field("health", &R::health)};
  }
};

struct winHW {
  std::string manufacturer, model, serial, bios, biosdate;
  std::vector<std::string> gpus;
  std::vector<winPD> pd;
  static constexpr auto Fields() {
    using R = winHW;
    return std::tuple{json::Field("manufacturer", &R::manufacturer), json::Field("model", &R::model),
                      json::Field("serial", &R::serial),             json::Field("bios", &R::bios),
                      json::Field("biosdate", &R::biosdate),         json::Field("gpus", &R::gpus),
                      json::Field("pd", &R::pd)};
  }
};

struct winAct {
  int64_t status = 0;
  std::string product, channel;
  static constexpr auto Fields() {
    using R = winAct;
    return std::tuple{json::Field("status", &R::status), json::Field("product", &R::product),
                      json::Field("channel", &R::channel)};
  }
};

struct winAV {
  std::string name;
  int64_t state = 0;
  static constexpr auto Fields() {
    using R = winAV;
    return std::tuple{json::Field("name", &R::name), json::Field("state", &R::state)};
  }
};

struct winDef {
  bool enabled = false, realtime = false;
  std::string sigdate;
  static constexpr auto Fields() {
    using R = winDef;
    return std::tuple{json::Field("enabled", &R::enabled), json::Field("realtime", &R::realtime),
                      json::Field("sigdate", &R::sigdate)};
  }
};

struct winHF {
  std::string id, date;
  static constexpr auto Fields() {
    using R = winHF;
    return std::tuple{json::Field("id", &R::id), json::Field("date", &R::date)};
  }
};

struct winInfo {
  std::string caption, version, build;
  uint64_t total = 0, free = 0;
  std::string boot, cpu, user;
  std::optional<std::vector<proto::Disk>> disks;
  winHW hw;
  std::optional<winAct> act;
  std::vector<winAV> av;
  std::optional<winDef> def;
  std::vector<proto::FirewallProfile> fw;
  std::optional<winHF> hf;
  bool reboot = false;
  std::string lang;
  static constexpr auto Fields() {
    using R = winInfo;
    return std::tuple{json::Field("caption", &R::caption), json::Field("version", &R::version),
                      json::Field("build", &R::build),     json::Field("total", &R::total),
                      json::Field("free", &R::free),       json::Field("boot", &R::boot),
                      json::Field("cpu", &R::cpu),         json::Field("user", &R::user),
                      json::Field("disks", &R::disks),     json::Field("hw", &R::hw),
                      json::Field("act", &R::act),         json::Field("av", &R::av),
                      json::Field("def", &R::def),         json::Field("fw", &R::fw),
                      json::Field("hf", &R::hf),           json::Field("reboot", &R::reboot),
                      json::Field("lang", &R::lang)};
  }
};

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::pair<bool, std::string> ActivationStatus(int64_t status) {
  switch (status) {
    case 0: return {false, "Not activated (unlicensed)"};
    case 1: return {true, "Activated"};
    case 2: return {false, "Not activated (initial grace period)"};
    case 3: return {false, "Not activated (additional grace period)"};
    case 4: return {false, "Not activated (non-genuine grace period)"};
    case 5: return {false, "Not activated (notification mode)"};
    case 6: return {false, "Not activated (extended grace period)"};
    default: return {false, "Unknown (" + std::to_string(status) + ")"};
  }
}

AVState DecodeAVState(int64_t state) { return AVState{(state & 0x1000) != 0, (state & 0x10) == 0}; }

std::string mediaName(std::string_view media) {
  if (media == "0" || media == "Unspecified") return "";
  if (media == "3" || media == "HDD") return "HDD";
  if (media == "4" || media == "SSD") return "SSD";
  if (media == "5" || media == "SCM") return "SCM";
  return std::string(media);
}

base::Error ApplyWinInfo(std::string_view text, base::WallTime now, proto::SysinfoResult& r) {
  // A byte-order mark in front of the output is not part of the JSON.
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  winInfo w;
  if (base::Error err = json::Decode(TrimSpace(text), w)) return err;

  r.OSVersion = w.caption + " " + w.version + " (build " + w.build + ")";
  r.CPUModel = w.cpu;
  r.RAMTotal = w.total;
  r.RAMFree = w.free;
  if (!w.user.empty()) r.LoggedInUser = w.user;
  if (auto boot = base::ParseRFC3339(w.boot); boot.ok() && *boot < now) {
    r.UptimeSec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *boot).count());
  }
  if (w.disks) r.Disks = std::move(*w.disks);

  proto::Hardware& hw = r.Hardware.emplace();
  hw.Manufacturer = w.hw.manufacturer;
  hw.Model = w.hw.model;
  hw.SerialNumber = std::string(TrimSpace(w.hw.serial));
  hw.BIOSVersion = w.hw.bios;
  hw.BIOSDate = w.hw.biosdate;
  for (auto& gpu : w.hw.gpus) {
    if (!gpu.empty()) hw.GPUs.push_back(std::move(gpu));
  }
  for (const auto& pd : w.hw.pd) hw.PhysicalDisks.push_back({pd.model, pd.size, mediaName(pd.media), pd.health});

  proto::Security& sec = r.Security.emplace();
  sec.Firewall = std::move(w.fw);
  sec.PendingReboot = w.reboot;
  sec.PowerShellLanguageMode = w.lang;
  if (w.act) {
    auto [activated, status] = ActivationStatus(w.act->status);
    sec.Activation = proto::Activation{activated, status, w.act->product, w.act->channel};
  }
  for (const auto& av : w.av) {
    AVState s = DecodeAVState(av.state);
    sec.Antivirus.push_back({av.name, s.enabled, s.up_to_date});
  }
  if (w.def) sec.Defender = proto::DefenderStatus{w.def->enabled, w.def->realtime, w.def->sigdate};
  if (w.hf) {
    sec.LastUpdate = w.hf->date;
    sec.LastUpdateID = w.hf->id;
  }
  return base::Error();
}

}  // namespace zelk::sysinfo
