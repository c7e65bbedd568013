#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/json.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {
namespace {

// Checks the JSON text with Python's json module, independent of our encoder;
// prints "ok" when the shape is as the server expects.
std::string PythonCheck(const std::string& json) {
  std::string path = std::filesystem::temp_directory_path() / ("zelk-sysinfo-" + std::to_string(::getpid()) + ".json");
  FILE* f = std::fopen(path.c_str(), "w");
  std::fwrite(json.data(), 1, json.size(), f);
  std::fclose(f);
  std::string cmd = "/usr/bin/python3 -c '"
                    "import json,sys\n"
                    "d=json.load(open(sys.argv[1]))\n"
                    "assert d[\"os\"]==\"linux\" and isinstance(d[\"cpu_cores\"],int)\n"
                    "assert isinstance(d[\"disks\"],list) and isinstance(d[\"network\"],list)\n"
                    "assert all(set(x)>={\"mount\",\"total\",\"free\"} for x in d[\"disks\"])\n"
                    "assert all(isinstance(n[\"addrs\"],list) and isinstance(n[\"up\"],bool) for n in d[\"network\"])\n"
                    "assert \"pending_reboot\" in d[\"security\"]\n"
                    "print(\"ok\")' " +
                    path + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  std::filesystem::remove(path);
  return out;
}

TEST(Collect, ThisMachine) {
  proto::SysinfoResult r = Collect();
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.OS, "linux");
  EXPECT_EQ(r.Arch, "amd64");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(r.Hostname, host);
  EXPECT_GE(r.CPUCores, 1);
  EXPECT_LE(r.CPUCores, static_cast<int64_t>(std::thread::hardware_concurrency()));
  EXPECT_FALSE(r.LoggedInUser.empty());

  utsname u{};
  ::uname(&u);
  EXPECT_NE(r.OSVersion.find(std::string("(kernel ") + u.release + ")"), std::string::npos) << r.OSVersion;
  EXPECT_FALSE(r.CPUModel.empty());
  EXPECT_GT(r.RAMTotal, 64u << 20);
  EXPECT_GT(r.RAMFree, 0u);
  EXPECT_LE(r.RAMFree, r.RAMTotal);
  EXPECT_GT(r.UptimeSec, 0u);

  ASSERT_TRUE(r.Disks.has_value());
  bool root = false;
  for (const auto& d : *r.Disks) {
    EXPECT_TRUE(d.Mount.starts_with("/")) << d.Mount;
    EXPECT_GE(d.Total, d.Free) << d.Mount;
    root = root || d.Mount == "/";
  }
  EXPECT_TRUE(root);

  ASSERT_TRUE(r.Network.has_value());
  for (const auto& n : *r.Network) {
    EXPECT_NE(n.Name, "lo");
    EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + n.Name)) << n.Name;
    EXPECT_TRUE(n.MAC.empty() || std::regex_match(n.MAC, std::regex("([0-9a-f]{2}:)*[0-9a-f]{2}"))) << n.MAC;
    for (const auto& a : n.Addrs) EXPECT_TRUE(std::regex_match(a, std::regex(R"([0-9a-f.:]+/\d{1,3})"))) << a;
    EXPECT_TRUE(n.Up || !n.Addrs.empty());
  }

  ASSERT_TRUE(r.Hardware.has_value());
  for (const auto& pd : r.Hardware->PhysicalDisks) {
    EXPECT_FALSE(pd.Model.empty());
    EXPECT_TRUE(pd.MediaType.empty() || pd.MediaType == "HDD" || pd.MediaType == "SSD");
  }
  ASSERT_TRUE(r.Security.has_value());
  EXPECT_EQ(r.Security->PendingReboot, std::filesystem::exists("/var/run/reboot-required"));
  EXPECT_TRUE(r.Security->LastUpdate.empty() ||
              std::regex_match(r.Security->LastUpdate, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  EXPECT_EQ(PythonCheck(base::json::Encode(r)), "ok\n");
}

TEST(Interfaces, MatchTheKernelsList) {
  auto list = interfaces();
  for (const auto& n : list) EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + n.Name)) << n.Name;
  // Every interface that is up (per the kernel) and not loopback is listed.
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string name = e.path().filename();
    if (name == "lo") continue;
    std::ifstream flags(e.path() / "flags");
    unsigned long f = 0;
    flags >> std::hex >> f;
    if (!(f & 0x1)) continue;  // IFF_UP
    bool found = false;
    for (const auto& n : list) found = found || n.Name == name;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace zelk::sysinfo
