#include <gtest/gtest.h>

#include "base/json.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {
namespace {

using namespace std::chrono_literals;

// What the script prints on a typical computer (one line in reality).
const char kFull[] = R"J({"caption":"Microsoft Windows 11 Pro","version":"10.0.22631","build":"22631",
"free":8589934592,"boot":"2024-05-01T06:12:33.5000000Z","cpu":"Intel(R) Core(TM) i7-1185G7 @ 3.00GHz",
"total":17179869184,"user":"PC1\\ann",
"disks":[{"mount":"C:","fs":"NTFS","total":511101726720,"free":200000000000}],
"act":{"status":1,"product":"Windows(R), Professional edition","channel":"OEM:DM"},
"av":[{"name":"Windows Defender","state":397568},{"name":"Old AV","state":266256},{"name":"Off AV","state":393472}],
"def":{"enabled":true,"realtime":true,"sigdate":"2024-05-02T01:00:00.0000000Z"},
"fw":[{"name":"Domain","enabled":true},{"name":"Private","enabled":false}],
"hf":{"id":"KB5036893","date":"2024-04-10T00:00:00.0000000Z"},
"reboot":false,"lang":"ConstrainedLanguage",
"hw":{"manufacturer":"LENOVO","model":"20XW","serial":"  PF2ABC12 ","bios":"N32ET86W (1.62 )",
"biosdate":"2023-11-02","gpus":["Intel(R) Iris(R) Xe Graphics","",null],
"pd":[{"model":"SAMSUNG MZVL2512","size":512110190592,"media":"4","health":"Healthy"},
{"model":"USB disk","size":1000,"media":"Unspecified","health":"Healthy"},
{"model":"Odd","size":1,"media":"7","health":""},{"model":"Spin","size":2,"media":"HDD","health":"Warning"}]}})J";

base::WallTime At(const char* rfc3339) { return *base::ParseRFC3339(rfc3339); }

TEST(ApplyWinInfo, FullOutput) {
  proto::SysinfoResult r;
  r.LoggedInUser = "PC1\\agent";
  r.Disks.emplace();
  ASSERT_FALSE(ApplyWinInfo(kFull, At("2024-05-01T07:12:34.4Z"), r));
  EXPECT_EQ(r.OSVersion, "Microsoft Windows 11 Pro 10.0.22631 (build 22631)");
  EXPECT_EQ(r.CPUModel, "Intel(R) Core(TM) i7-1185G7 @ 3.00GHz");
  EXPECT_EQ(r.RAMTotal, 17179869184u);
  EXPECT_EQ(r.RAMFree, 8589934592u);
  EXPECT_EQ(r.UptimeSec, 3600u);  // 3600.9 s, truncated
  EXPECT_EQ(r.LoggedInUser, "PC1\\ann");
  ASSERT_EQ(r.Disks->size(), 1u);
  EXPECT_EQ((*r.Disks)[0].Mount, "C:");

  const proto::Hardware& hw = *r.Hardware;
  EXPECT_EQ(hw.SerialNumber, "PF2ABC12");
  EXPECT_EQ(hw.BIOSVersion, "N32ET86W (1.62 )");
  EXPECT_EQ(hw.GPUs, std::vector<std::string>{"Intel(R) Iris(R) Xe Graphics"});
  ASSERT_EQ(hw.PhysicalDisks.size(), 4u);
  EXPECT_EQ(hw.PhysicalDisks[0].MediaType, "SSD");
  EXPECT_EQ(hw.PhysicalDisks[1].MediaType, "");
  EXPECT_EQ(hw.PhysicalDisks[2].MediaType, "7");
  EXPECT_EQ(hw.PhysicalDisks[3].MediaType, "HDD");

  const proto::Security& sec = *r.Security;
  EXPECT_EQ(sec.Activation->Status, "Activated");
  EXPECT_TRUE(sec.Activation->Activated);
  ASSERT_EQ(sec.Antivirus.size(), 3u);
  // 397568 = 0x61100: on, current. 266256 = 0x41010: on, out of date. 393472 = 0x60100: off.
  EXPECT_TRUE(sec.Antivirus[0].Enabled && sec.Antivirus[0].UpToDate);
  EXPECT_TRUE(sec.Antivirus[1].Enabled && !sec.Antivirus[1].UpToDate);
  EXPECT_FALSE(sec.Antivirus[2].Enabled);
  EXPECT_EQ(sec.Defender->SignaturesUpdated, "2024-05-02T01:00:00.0000000Z");
  EXPECT_EQ(sec.LastUpdate, "2024-04-10T00:00:00.0000000Z");
  EXPECT_EQ(sec.LastUpdateID, "KB5036893");
  EXPECT_EQ(sec.Firewall.size(), 2u);

  std::string json = base::json::Encode(r);
  EXPECT_NE(json.find(R"("physical_disks":[{"model":"SAMSUNG MZVL2512","size_bytes":512110190592,"media_type":"SSD","health":"Healthy"},{"model":"USB disk","size_bytes":1000,"health":"Healthy"})"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("disk_encryption"), std::string::npos);
  // A locked-down PowerShell is told to the technician.
  EXPECT_EQ(sec.PowerShellLanguageMode, "ConstrainedLanguage");
  EXPECT_NE(json.find(R"("pending_reboot":false,"powershell_language_mode":"ConstrainedLanguage"})"), std::string::npos)
      << json;
}

TEST(ApplyWinInfo, EdgeCases) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const proto::SysinfoResult&)> check;
  } cases[] = {
      {"empty caption", R"({"caption":"","version":"10.0.19045","build":"19045"})",
       [](const auto& r) { EXPECT_EQ(r.OSVersion, " 10.0.19045 (build 19045)"); }},
      {"nothing at all", "{}",
       [](const auto& r) {
         EXPECT_EQ(r.OSVersion, "  (build )");
         EXPECT_EQ(r.LoggedInUser, "agent");
         EXPECT_TRUE(r.Disks->empty());
         EXPECT_TRUE(r.Hardware.has_value());
         EXPECT_FALSE(r.Security->Activation.has_value());
         EXPECT_EQ(base::json::Encode(*r.Security), R"({"pending_reboot":false})");
       }},
      {"licence status 9", R"({"act":{"status":9,"product":"","channel":""}})",
       [](const auto& r) {
         EXPECT_FALSE(r.Security->Activation->Activated);
         EXPECT_EQ(r.Security->Activation->Status, "Unknown (9)");
       }},
      {"boot that does not parse", R"({"boot":"05/01/2024 06:12:33"})",
       [](const auto& r) { EXPECT_EQ(r.UptimeSec, 0u); }},
      {"boot in the future", R"({"boot":"2030-01-01T00:00:00.0000000Z"})",
       [](const auto& r) { EXPECT_EQ(r.UptimeSec, 0u); }},
      {"firewall and antivirus queries failed", R"({"act":null,"def":null,"fw":[],"av":[],"reboot":true})",
       [](const auto& r) { EXPECT_EQ(base::json::Encode(*r.Security), R"({"pending_reboot":true})"); }},
      {"empty disk list from the script", R"({"disks":[]})", [](const auto& r) { EXPECT_TRUE(r.Disks->empty()); }},
      {"byte-order mark and line end", "\xef\xbb\xbf{\"cpu\":\"x\"}\r\n",
       [](const auto& r) { EXPECT_EQ(r.CPUModel, "x"); }},
      {"invalid UTF-8 in a name", "{\"user\":\"PC1\\\\J\x81rgen\"}",
       [](const auto& r) { EXPECT_EQ(r.LoggedInUser, "PC1\\J\xef\xbf\xbdrgen"); }},
  };
  for (const auto& c : cases) {
    proto::SysinfoResult r;
    r.LoggedInUser = "agent";
    r.Disks.emplace();
    ASSERT_FALSE(ApplyWinInfo(c.json, At("2024-05-01T07:00:00Z"), r)) << c.name;
    SCOPED_TRACE(c.name);
    c.check(r);
  }
}

TEST(ApplyWinInfo, UnreadableOutputLeavesRecord) {
  for (const char* bad : {"", "not json", R"({"total":"16 GB"})", R"([{"caption":"x"}])", R"({"reboot":1})"}) {
    proto::SysinfoResult r;
    r.Hostname = "PC1";
    r.Disks.emplace();
    EXPECT_TRUE(ApplyWinInfo(bad, base::Now(), r)) << bad;
    EXPECT_EQ(base::json::Encode(r), base::json::Encode([] {
                proto::SysinfoResult e;
                e.Hostname = "PC1";
                e.Disks.emplace();
                return e;
              }()));
  }
}

TEST(ActivationStatus, Table) {
  const char* texts[] = {"Not activated (unlicensed)",
                         "Activated",
                         "Not activated (initial grace period)",
                         "Not activated (additional grace period)",
                         "Not activated (non-genuine grace period)",
                         "Not activated (notification mode)",
                         "Not activated (extended grace period)"};
  for (int i = 0; i < 7; i++) EXPECT_EQ(ActivationStatus(i), std::make_pair(i == 1, std::string(texts[i])));
  EXPECT_EQ(ActivationStatus(9), std::make_pair(false, std::string("Unknown (9)")));
  EXPECT_EQ(ActivationStatus(-1), std::make_pair(false, std::string("Unknown (-1)")));
}

TEST(DecodeAVState, Bits) {
  EXPECT_TRUE(DecodeAVState(0x1000).enabled);
  EXPECT_TRUE(DecodeAVState(0x1000).up_to_date);
  EXPECT_TRUE(DecodeAVState(0x1010).enabled);
  EXPECT_FALSE(DecodeAVState(0x1010).up_to_date);
  EXPECT_FALSE(DecodeAVState(0x0010).enabled);
}

TEST(MediaName, Table) {
  struct {
    const char *in, *out;
  } cases[] = {{"0", ""}, {"Unspecified", ""}, {"3", "HDD"}, {"HDD", "HDD"}, {"4", "SSD"}, {"SSD", "SSD"},
               {"5", "SCM"},  {"SCM", "SCM"},  {"7", "7"},   {"", ""},       {"ssd", "ssd"}};
  for (const auto& c : cases) EXPECT_EQ(mediaName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelk::sysinfo
