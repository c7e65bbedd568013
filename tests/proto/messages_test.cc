#include "proto/messages.h"

#include <gtest/gtest.h>

#include "proto/envelope.h"

namespace zelk::proto {
namespace {

TEST(Messages, SessionConsentForms) {
  SessionConsent user{.Approved = true};
  SessionConsent unattended{.Unattended = true, .Approved = true};
  SessionConsent refused;
  EXPECT_EQ(json::Encode(user), R"({"approved":true})");
  EXPECT_EQ(json::Encode(unattended), R"({"unattended":true,"approved":true})");
  EXPECT_EQ(json::Encode(refused), R"({"approved":false})");
}

TEST(Messages, SysinfoWithoutHardwareOrSecurity) {
  SysinfoResult s;
  s.Hostname = "PC1";
  EXPECT_EQ(json::Encode(s),
            R"({"hostname":"PC1","os":"","os_version":"","arch":"","cpu_model":"","cpu_cores":0,"ram_total":0,)"
            R"("ram_free":0,"uptime_sec":0,"disks":null,"network":null,"logged_in_user":""})");
}

TEST(Messages, SysinfoFull) {
  SysinfoResult s;
  s.RAMTotal = 18446744073709551615ull;
  s.Disks = std::vector<Disk>{{"C:\\", "NTFS", 100, 50}};
  s.Network = std::vector<NetIface>{{"eth0", "", {}, true}};
  s.Hardware = Hardware{};
  s.Hardware->GPUs = {"gpu"};
  s.Security = Security{};
  s.Security->Defender = DefenderStatus{.Enabled = true};
  s.Security->Firewall = {{"Domain", true}};
  s.Error = "partial";
  EXPECT_EQ(json::Encode(s),
            R"({"hostname":"","os":"","os_version":"","arch":"","cpu_model":"","cpu_cores":0,)"
            R"("ram_total":18446744073709551615,"ram_free":0,"uptime_sec":0,)"
            R"("disks":[{"mount":"C:\\","fs":"NTFS","total":100,"free":50}],)"
            R"("network":[{"name":"eth0","addrs":[],"up":true}],"logged_in_user":"","hardware":{"gpus":["gpu"]},)"
            R"("security":{"defender":{"enabled":true,"real_time":false},"firewall":[{"name":"Domain","enabled":true}],)"
            R"("pending_reboot":false},"error":"partial"})");
  SysinfoResult back;
  ASSERT_FALSE(json::Decode(json::Encode(s), back));
  EXPECT_EQ(json::Encode(back), json::Encode(s));
}

TEST(Messages, HelloInFieldOrder) {
  Hello h{.ProtocolVersion = 1, .AgentVersion = "abc1234", .OS = "windows", .OSVersion = "10", .Arch = "amd64",
          .Hostname = "PC1", .Mode = "attended", .PublicKey = "pk", .Timestamp = 42, .Signature = "sg"};
  EXPECT_EQ(json::Encode(h),
            R"({"protocol_version":1,"agent_version":"abc1234","os":"windows","os_version":"10","arch":"amd64",)"
            R"("hostname":"PC1","mode":"attended","public_key":"pk","ts":42,"sig":"sg"})");
  h.Code = "123456";
  h.ResumeSID = "r";
  h.Request = Intake{.AccountToken = "tok", .Name = "Ann", .Type = "Printer"};
  h.TermsVersion = "v3";
  EXPECT_EQ(json::Encode(h),
            R"({"protocol_version":1,"agent_version":"abc1234","os":"windows","os_version":"10","arch":"amd64",)"
            R"("hostname":"PC1","mode":"attended","public_key":"pk","code":"123456","resume_sid":"r",)"
            R"("request":{"account_token":"tok","name":"Ann","type":"Printer"},"terms_version":"v3","ts":42,"sig":"sg"})");
}

TEST(Messages, OmitRules) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {json::Encode(Intake{.Name = "Ann", .Company = "Co", .Email = "a@b"}),
       R"({"name":"Ann","company":"Co","email":"a@b","type":""})"},
      {json::Encode(HelloOK{.DeviceID = "d"}), R"({"device_id":"d"})"},
      {json::Encode(HelloOK{.DeviceID = "d", .SessionID = "s", .Short = 9, .Resumed = true}),
       R"({"device_id":"d","session_id":"s","short":9,"resumed":true})"},
      {json::Encode(FileAck{.TransferID = 5, .Status = "ready"}), R"({"transfer_id":5,"status":"ready"})"},
      {json::Encode(FileAck{.TransferID = 5, .Status = "cancelled"}), R"({"transfer_id":5,"status":"cancelled"})"},
      {EncodeEnvelope(NewEnvelope(kTypeFileCancel, "s", FileCancel{.TransferID = 18446744073709551615ull})),
       R"({"type":"file_cancel","sid":"s","payload":{"transfer_id":18446744073709551615}})"},
      {json::Encode(FileListResult{.Sep = "\\"}), R"({"path":"","sep":"\\","entries":[]})"},
      {json::Encode(ExecExit{.StreamID = "a", .ExitCode = -1, .DurationMs = 12}),
       R"({"stream_id":"a","exit_code":-1,"duration_ms":12})"},
      {json::Encode(ScreenStop{}), "{}"},
      {json::Encode(ScreenStart{.ViewerID = "v", .Mode = "view"}), R"({"viewer_id":"v","mode":"view","ice_servers":[]})"},
      {json::Encode(ScreenStart{.ViewerID = "v", .Mode = "view", .Display = "DP-2"}),
       R"({"viewer_id":"v","mode":"view","ice_servers":[],"display":"DP-2"})"},
      {json::Encode(ScreenDisplays{.ViewerID = "v"}), R"({"viewer_id":"v","displays":[],"current":""})"},
      {json::Encode(ScreenDisplays{.ViewerID = "v",
                                   .Displays = {{.ID = "a", .Name = "A", .X = -1280, .Width = 1280, .Height = 1024},
                                                {.ID = "b", .Name = "B", .Width = 1920, .Height = 1080, .Primary = true}},
                                   .Current = "b"}),
       R"({"viewer_id":"v","displays":[{"id":"a","name":"A","x":-1280,"y":0,"width":1280,"height":1024,)"
       R"("primary":false},{"id":"b","name":"B","x":0,"y":0,"width":1920,"height":1080,"primary":true}],)"
       R"("current":"b"})"},
      {json::Encode(ScreenDisplay{.ViewerID = "v"}), R"({"viewer_id":"v","display":""})"},
      {json::Encode(Clipboard{.Text = "x"}), R"({"text":"x"})"},
      {json::Encode(Clipboard{.Error = "too long"}), R"({"error":"too long"})"},
      {json::Encode(ScreenInput{.ViewerID = "v"}), R"({"viewer_id":"v","event":null})"},
      {json::Encode(WebRTCSignal{.ViewerID = "v", .SDP = "o"}), R"({"viewer_id":"v","sdp":"o"})"},
      {json::Encode(Summary{.Title = "t", .Body = "b", .Kind = "report"}), R"({"title":"t","body":"b","kind":"report"})"},
      {json::Encode(AIStatus{}), R"({"active":false})"},
      {json::Encode(EnrollRequest{}),
       R"({"token":"","hostname":"","os":"","os_version":"","agent_version":"","public_key":"","unattended":false,)"
       R"("terms_version":"","ts":0,"sig":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Messages, ReceivedRecordsDecode) {
  SessionRequest r;
  ASSERT_FALSE(json::Decode(R"({"session_id":"s","short":4294967295,"tech_name":"Tom","org_name":"O",)"
                            R"("capabilities":["chat","exec"]})",
                            r));
  EXPECT_EQ(r.Short, 4294967295u);
  EXPECT_EQ(r.Capabilities, (std::vector<std::string>{"chat", "exec"}));

  ScreenStart s;
  ASSERT_FALSE(json::Decode(R"({"viewer_id":"v","mode":"control","ice_servers":[{"urls":["turn:h:3478"],)"
                            R"("username":"u","credential":"c"}],"relay_only":true,"transport":"relay"})",
                            s));
  ASSERT_EQ(s.ICEServers.size(), 1u);
  EXPECT_EQ(s.ICEServers[0].URLs[0], "turn:h:3478");
  EXPECT_TRUE(s.RelayOnly);

  ScreenDisplay d;
  ASSERT_FALSE(json::Decode(R"({"viewer_id":"v","display":"HDMI-1"})", d));
  EXPECT_EQ(d.Display, "HDMI-1");
  ScreenDisplays list;
  ASSERT_FALSE(json::Decode(R"({"viewer_id":"v","displays":[{"id":"a","name":"A","x":-5,"y":7,"width":640,)"
                            R"("height":480,"primary":true}],"current":"a"})",
                            list));
  ASSERT_EQ(list.Displays.size(), 1u);
  EXPECT_EQ(list.Displays[0], (DisplayInfo{.ID = "a", .Name = "A", .X = -5, .Y = 7, .Width = 640, .Height = 480,
                                           .Primary = true}));
  Clipboard clip;
  ASSERT_FALSE(json::Decode(R"({"text":"caf\u00e9\n"})", clip));
  EXPECT_EQ(clip.Text, "caf\xc3\xa9\n");
  EXPECT_TRUE(json::Decode(R"({"text":5})", clip));  // a wrong kind is refused

  ScreenInput in;
  ASSERT_FALSE(json::Decode(R"({"viewer_id":"v","event":{"t":"m","x":0.25,"y":1}})", in));
  EXPECT_EQ(in.Event.text(), R"({"t":"m","x":0.25,"y":1})");

  FilePut p;
  ASSERT_FALSE(json::Decode(R"({"transfer_id":18446744073709551615,"path":"C:\\a","size":-1,"overwrite":true})", p));
  EXPECT_EQ(p.TransferID, 18446744073709551615ull);
  EXPECT_EQ(p.Size, -1);

  EnrollResponse e;
  ASSERT_FALSE(json::Decode(R"({"device_id":"d","jump_pins":null,"not_after":"2030-01-01T00:00:00Z"})", e));
  EXPECT_TRUE(e.JumpPins.empty());
}

}  // namespace
}  // namespace zelk::proto
