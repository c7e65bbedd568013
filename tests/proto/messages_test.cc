#include "proto/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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
      {json::Encode(FileListResult{.Sep = "\\"}), R"({"path":"","sep":"\\","entries":[]})"},
      {json::Encode(ExecExit{.StreamID = "a", .ExitCode = -1, .DurationMs = 12}),
       R"({"stream_id":"a","exit_code":-1,"duration_ms":12})"},
      {json::Encode(ScreenStop{}), "{}"},
      {json::Encode(ScreenStart{.ViewerID = "v", .Mode = "view"}), R"({"viewer_id":"v","mode":"view","ice_servers":[]})"},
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

// Runs Debian's Python on lines of JSON and returns what it prints.
std::string RunPython(const std::string& program, const std::string& input) {
  char path[] = "/tmp/zelk-proto-json-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  std::ofstream(path) << input;
  std::string cmd = "/usr/bin/python3 -c '" + program + "' < " + path;
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (status != 0) out += "python exit status " + std::to_string(status);
  }
  unlink(path);
  return out;
}

// Our output is standard JSON that Python decodes to the intended values.
TEST(Messages, PythonReadsOurJSON) {
  Chat c{.Body = "a<b>&c \"q\" \\ \n\t\x01 caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 bad\xff end \xf0\x9f\x98\x80"};
  FileAck a{.TransferID = 18446744073709551615ull, .Status = "done", .Size = -9223372036854775807LL - 1};
  ScreenInput in{.ViewerID = "v", .Event = *json::RawJSON::Parse(R"( { "t" : "m", "x" : 0.5 } )")};
  std::string input = EncodeEnvelope(NewEnvelope(kTypeChat, "s", c)) + "\n" + json::Encode(a) + "\n" +
                      json::Encode(in) + "\n" + json::EncodeIndented(HelloOK{.DeviceID = "d", .Short = 1}) + "\n";
  // The indented document spans lines, so Python reads the whole input and splits documents itself.
  std::string program =
      "import json,sys\n"
      "text=sys.stdin.read()\n"
      "dec=json.JSONDecoder()\n"
      "i=0\n"
      "while True:\n"
      "    while i<len(text) and text[i].isspace(): i+=1\n"
      "    if i>=len(text): break\n"
      "    v,i=dec.raw_decode(text,i)\n"
      "    print(json.dumps(v,sort_keys=True,separators=(\",\",\":\")))\n";
  EXPECT_EQ(RunPython(program, input),
            R"({"payload":{"body":"a<b>&c \"q\" \\ \n\t\u0001 caf\u00e9 \u2028\u2029 bad\ufffd end \ud83d\ude00"},)"
            R"("sid":"s","type":"chat"})" "\n"
            R"({"size":-9223372036854775808,"status":"done","transfer_id":18446744073709551615})" "\n"
            R"({"event":{"t":"m","x":0.5},"viewer_id":"v"})" "\n"
            R"({"device_id":"d","short":1})" "\n");
}

// And Python's own JSON (its escapes, surrogate pairs included) reads back into our records.
TEST(Messages, WeReadPythonJSON) {
  std::string out = RunPython(
      "import json\n"
      "print(json.dumps({\"Body\":\"x<\\u00e9\\U0001F600\\u2028\\n\",\"id\":9007199254740993,\"zzz\":[1]}))\n",
      "");
  Chat c;
  ASSERT_FALSE(json::Decode(out, c)) << out;
  EXPECT_EQ(c.Body, "x<\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8\n");
  EXPECT_EQ(c.ID, 9007199254740993);
}

}  // namespace
}  // namespace zelk::proto
