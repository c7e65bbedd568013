// The Linux inventory: /proc, /sys (DMI, block devices, DRM), the mount table
// with statvfs, os-release, utmp and the package manager's traces.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <utmpx.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "base/fsutil.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

namespace {

std::string Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> ReadText(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data.ok()) return std::nullopt;
  return *data;
}

std::string ReadTrimmed(const std::string& path) { return Trim(ReadText(path).value_or("")); }

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The names in a folder, sorted so that the inventory reads the same every time.
std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string OSVersion() {
  std::string pretty;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = ReadText(path);
    if (!text) continue;
    for (const auto& line : Lines(*text)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      pretty = line.substr(12);
      if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') && pretty.back() == pretty.front()) {
        pretty = pretty.substr(1, pretty.size() - 2);
      }
    }
    break;
  }
  if (pretty.empty()) pretty = "Linux";
  utsname u{};
  if (::uname(&u) == 0) pretty += std::string(" (kernel ") + u.release + ")";
  return pretty;
}

// The value of the first "key : value" line with that key.
std::string FieldOf(const std::string& text, std::string_view key) {
  for (const auto& line : Lines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)) != key) continue;
    return Trim(line.substr(colon + 1));
  }
  return std::string();
}

std::string CPUModel() {
  std::string text = ReadText("/proc/cpuinfo").value_or("");
  for (const char* key : {"model name", "Hardware", "Processor", "cpu model", "cpu"}) {
    if (std::string v = FieldOf(text, key); !v.empty()) return v;
  }
  return std::string();
}

uint64_t KiB(const std::string& meminfo, std::string_view key) {
  std::string v = FieldOf(meminfo, key);
  return v.empty() ? 0 : std::strtoull(v.c_str(), nullptr, 10) * 1024;
}

// Mount table fields escape blanks and the like as \ooo.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 3)).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Mounted local disks: block devices (not loop images or optical media) and
// whatever holds the root folder.
std::vector<proto::Disk> Disks() {
  std::vector<proto::Disk> out;
  std::set<std::string> seen_devices, seen_mounts;
  for (const auto& line : Lines(ReadText("/proc/self/mounts").value_or(""))) {
    std::istringstream fields(line);
    std::string dev, mount, fs;
    if (!(fields >> dev >> mount >> fs)) continue;
    mount = Unescape(mount);
    bool block = dev.starts_with("/dev/") && !dev.starts_with("/dev/loop");
    if (!block && mount != "/") continue;
    if (fs == "squashfs" || fs == "iso9660" || fs == "udf") continue;
    if ((block && !seen_devices.insert(dev).second) || !seen_mounts.insert(mount).second) continue;
    struct statvfs st;
    if (::statvfs(mount.c_str(), &st) != 0 || st.f_blocks == 0) continue;
    out.push_back(proto::Disk{mount, fs, static_cast<uint64_t>(st.f_blocks) * st.f_frsize,
                              static_cast<uint64_t>(st.f_bavail) * st.f_frsize});
  }
  return out;
}

// "Vendor Device" from the PCI id database, when it is installed.
std::string PCIName(const std::string& vendor, const std::string& device) {
  for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line, vendor_name;
    while (std::getline(in, line)) {
      if (vendor_name.empty()) {
        if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ') vendor_name = Trim(line.substr(4));
      } else if (line.empty() || (line[0] != '\t' && line[0] != '#')) {
        return vendor_name;  // the vendor's devices ended without this one
      } else if (line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0) {
        return vendor_name + " " + Trim(line.substr(5));
      }
    }
    return vendor_name;
  }
  return std::string();
}

std::vector<std::string> GPUs() {
  std::vector<std::string> out;
  for (const auto& name : FolderNames("/sys/class/drm")) {
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    std::string uevent = ReadText("/sys/class/drm/" + name + "/device/uevent").value_or("");
    std::string driver, pci;
    for (const auto& line : Lines(uevent)) {
      if (line.starts_with("DRIVER=")) driver = line.substr(7);
      if (line.starts_with("PCI_ID=")) pci = line.substr(7);
    }
    std::string gpu;
    if (pci.size() == 9) {
      std::string vendor = pci.substr(0, 4), device = pci.substr(5);
      for (auto& c : vendor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gpu = PCIName(vendor, device);
      if (gpu.empty()) gpu = (driver.empty() ? "PCI" : driver) + " (" + vendor + ":" + device + ")";
    } else {
      gpu = driver;
    }
    if (!gpu.empty()) out.push_back(gpu);
  }
  return out;
}

std::vector<proto::PhysicalDisk> PhysicalDisks() {
  std::vector<proto::PhysicalDisk> out;
  for (const auto& name : FolderNames("/sys/block")) {
    bool virtual_dev = false;
    for (const char* skip : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"}) {
      virtual_dev = virtual_dev || name.starts_with(skip);
    }
    if (virtual_dev) continue;
    std::string base = "/sys/block/" + name;
    proto::PhysicalDisk pd;
    pd.Model = ReadTrimmed(base + "/device/model");
    if (pd.Model.empty()) pd.Model = name;
    pd.SizeBytes = std::strtoull(ReadTrimmed(base + "/size").c_str(), nullptr, 10) * 512;
    std::string rotational = ReadTrimmed(base + "/queue/rotational");
    if (!rotational.empty()) pd.MediaType = rotational == "1" ? "HDD" : "SSD";
    out.push_back(pd);
  }
  return out;
}

// BIOS dates read MM/DD/YYYY; the inventory writes YYYY-MM-DD.
std::string BIOSDate(const std::string& d) {
  unsigned m = 0, day = 0, y = 0;
  if (std::sscanf(d.c_str(), "%u/%u/%u", &m, &day, &y) == 3 && m >= 1 && m <= 12 && day >= 1 && day <= 31) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, day);
    return buf;
  }
  return d;
}

proto::Hardware Hardware() {
  const std::string dmi = "/sys/class/dmi/id/";
  proto::Hardware hw;
  hw.Manufacturer = ReadTrimmed(dmi + "sys_vendor");
  hw.Model = ReadTrimmed(dmi + "product_name");
  hw.SerialNumber = ReadTrimmed(dmi + "product_serial");
  hw.BIOSVersion = ReadTrimmed(dmi + "bios_version");
  hw.BIOSDate = BIOSDate(ReadTrimmed(dmi + "bios_date"));
  hw.GPUs = GPUs();
  hw.PhysicalDisks = PhysicalDisks();
  return hw;
}

// The user of a local console or display session, when there is one.
std::string ConsoleUser() {
  // The utmp functions keep one position and one record for the whole process,
  // and two inventories may run at once.
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::string user;
  ::setutxent();
  while (utmpx* u = ::getutxent()) {
    if (u->ut_type != USER_PROCESS) continue;
    std::string line(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
    std::string host(u->ut_host, strnlen(u->ut_host, sizeof u->ut_host));
    if (line.starts_with(":") || line.starts_with("tty") || host.starts_with(":")) {
      user.assign(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
      break;
    }
  }
  ::endutxent();
  return user;
}

// The start of the last run of the package manager, in UTC.
std::string LastUpdate() {
  std::string last;
  for (const auto& line : Lines(ReadText("/var/log/apt/history.log").value_or(""))) {
    if (line.starts_with("Start-Date:")) last = Trim(line.substr(11));
  }
  std::tm tm{};
  if (std::sscanf(last.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return std::string();
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;  // the log is in local time
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::string();
  return base::FormatRFC3339UTC(base::WallTime(std::chrono::seconds(t)));
}

proto::Security Security() {
  proto::Security sec;
  struct stat st;
  sec.PendingReboot = ::stat("/var/run/reboot-required", &st) == 0 || ::stat("/run/reboot-required", &st) == 0;
  if (auto ufw = ReadText("/etc/ufw/ufw.conf")) {
    bool enabled = false;
    for (const auto& line : Lines(*ufw)) {
      if (Trim(line) == "ENABLED=yes") enabled = true;
    }
    sec.Firewall.push_back(proto::FirewallProfile{"ufw", enabled});
  }
  sec.LastUpdate = LastUpdate();
  return sec;
}

}  // namespace

base::Error collectOS(const base::Context&, proto::SysinfoResult& r) {
  auto meminfo = base::ReadFile("/proc/meminfo");
  if (!meminfo.ok()) return meminfo.err();
  proto::SysinfoResult out = r;
  out.OSVersion = OSVersion();
  out.CPUModel = CPUModel();
  out.RAMTotal = KiB(*meminfo, "MemTotal");
  out.RAMFree = KiB(*meminfo, "MemAvailable");
  if (out.RAMFree == 0) out.RAMFree = KiB(*meminfo, "MemFree");
  double up = 0;
  if (std::sscanf(ReadText("/proc/uptime").value_or("").c_str(), "%lf", &up) == 1 && up > 0) {
    out.UptimeSec = static_cast<uint64_t>(up);
  }
  out.Disks = Disks();
  if (std::string user = ConsoleUser(); !user.empty()) out.LoggedInUser = user;
  out.Hardware = Hardware();
  out.Security = Security();
  r = std::move(out);
  return base::Error();
}

}  // namespace zelk::sysinfo
