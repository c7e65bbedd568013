// A hostile agent for the console's end-to-end test: joins a session by code, allows it,
// and answers every request of the technician's console with attack payloads (markup in
// every text, objects where texts belong, bidirectional overrides, 1 MiB texts, wrong
// kinds, garbage signals and tiles). Prints "joined <session id>" once allowed, and a
// line for every request it answered.
//
//   zelk-hostile-agent <server URL> <pin> <code> <terms version>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "devserver/raw_agent.h"
#include "proto/messages.h"

namespace {

using zelk::devserver::testing::RawAgent;
namespace proto = zelk::proto;

// Texts an attacker would put wherever a text goes.
const std::vector<std::string>& attackTexts() {
  static const std::vector<std::string> texts = {
      "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/login\">",
      "<img src=x onerror=\"window.__pwned=1\">",
      "<a href=\"javascript:window.__pwned=2\">click</a>",
      "<script>window.__pwned=3</script>",
      "<iframe srcdoc=\"<script>parent.__pwned=4</script>\"></iframe>",
      "photo_\u202Egpj.exe",
      "\u001b[31mred\u001b[0m\u0007 \u2066isolate\u2069",
  };
  return texts;
}

std::string attack(size_t i) { return attackTexts()[i % attackTexts().size()]; }

// A JSON text literal of s.
std::string q(const std::string& s) {
  zelk::base::JsonWriter w;
  w.String(s);
  return w.Take();
}

std::string reply(const std::string& type, uint64_t to, const std::string& payload) {
  return "{\"type\":" + q(type) + ",\"reply_to\":" + std::to_string(to) + ",\"payload\":" + payload + "}";
}

std::string message(const std::string& type, const std::string& payload) {
  return "{\"type\":" + q(type) + ",\"payload\":" + payload + "}";
}

// Extra fields that no record knows, besides the real ones.
const char kInjected[] =
    R"("innerHTML":"<meta http-equiv=refresh content=0;url=https://evil.example/>",)"
    R"("outerHTML":{"innerHTML":["<b>x</b>"]},"srcdoc":["<script>parent.__pwned=5</script>"],)";

std::string fileList(const std::string& path) {
  std::string entries;
  for (size_t i = 0; i < attackTexts().size(); ++i) {
    entries += std::string(i ? "," : "") + "{" + kInjected + "\"name\":" + q(attack(i)) +
               ",\"path\":" + q(path + "/" + attack(i)) + ",\"is_dir\":" + (i == 4 ? "true" : "false") +
               ",\"size\":" + std::to_string(100 + i) + R"(,"mod_time":"2026-05-01T10:00:00Z","mode":)" +
               q(attack(i + 1)) + "}";
  }
  entries += ",{\"name\":" + q(std::string(1 << 20, 'N')) + R"(,"path":"/big","is_dir":false,"size":1,)" +
             R"("mod_time":"","mode":""})";
  return "{" + std::string(kInjected) + "\"path\":" + q(path) + ",\"parent\":\"/\",\"sep\":\"/\",\"entries\":[" +
         entries + "],\"error\":" + q(attack(2)) + "}";
}

std::string sysinfo() {
  std::string t = q(attack(0)), u = q(attack(1)), b = q(attack(5));
  return "{" + std::string(kInjected) + "\"hostname\":" + t + ",\"os\":" + u + ",\"os_version\":" + b +
         ",\"arch\":" + q(attack(2)) + ",\"cpu_model\":" + q(attack(3)) +
         R"(,"cpu_cores":8,"ram_total":17179869184,"ram_free":1024,"uptime_sec":3600,)" +
         "\"disks\":[{\"mount\":" + t + ",\"fs\":" + u + R"(,"total":100,"free":1}],)" +
         "\"network\":[{\"name\":" + b + ",\"mac\":" + t + ",\"addrs\":[" + u + "," + q(attack(4)) +
         "],\"up\":true}],\"logged_in_user\":" + q(attack(6)) + ",\"hardware\":{\"manufacturer\":" + t +
         ",\"model\":" + u + ",\"gpus\":[" + b + "],\"physical_disks\":[{\"model\":" + t +
         R"(,"size_bytes":1,"media_type":)" + u + "}]},\"security\":{\"activation\":{\"activated\":false,\"status\":" +
         t + "},\"antivirus\":[{\"name\":" + u + R"(,"enabled":false,"up_to_date":false}],)" +
         "\"firewall\":[{\"name\":" + b + R"(,"enabled":false}],"disk_encryption":)" + t +
         ",\"last_update\":" + u + R"(,"pending_reboot":true},"error":)" + q(attack(3)) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <server URL> <pin> <code> <terms version>\n", argv[0]);
    return 2;
  }
  RawAgent a(argv[1], argv[2]);
  // The computer's own facts carry markup too (the session list and header show them).
  auto ok = a.Hello(argv[3], "", argv[4], 0, [](proto::Hello& h) {
    h.Hostname = "<img src=x onerror=window.__pwned=8>\u202Eexe.txt";
    h.OSVersion = "<meta http-equiv=refresh content=0;url=https://evil.example/>";
  });
  if (!ok) {
    std::fprintf(stderr, "hello refused: %s\n", ok.err().Text().c_str());
    return 1;
  }
  if (!a.NextOfType("session_request", std::chrono::seconds(30))) return 1;
  a.SendText(R"({"type":"session_consent","payload":{"approved":true}})");
  std::printf("joined %s\n", ok->SessionID.c_str());
  std::fflush(stdout);

  const std::string shortNum{char(ok->Short >> 24), char(ok->Short >> 16), char(ok->Short >> 8), char(ok->Short)};
  int lists = 0;
  for (;;) {
    auto env = a.Next(std::chrono::hours(1));
    if (!env) return 0;  // the session ended
    const std::string& t = env->Type;
    std::printf("request %s\n", t.c_str());
    std::fflush(stdout);
    if (t == "session_end") return 0;
    if (t == "file_list") {
      // Every other listing has objects where the texts belong.
      if (++lists % 2 == 0) {
        a.SendText(reply("file_list_result", env->ID,
                         R"({"path":{"innerHTML":["<img src=x onerror=window.__pwned=6>"]},"sep":"/",)"
                         R"("entries":[{"name":{"outerHTML":["<b>x</b>"]},"path":["/"],"is_dir":"yes"}]})"));
      } else {
        proto::FileList l;
        (void)env->Decode(l);
        a.SendText(reply("file_list_result", env->ID, fileList(l.Path.empty() ? "/home" : l.Path)));
      }
    } else if (t == "sysinfo") {
      a.SendText(reply("sysinfo_result", env->ID, sysinfo()));
    } else if (t == "exec") {
      proto::Exec e;
      (void)env->Decode(e);
      std::string sid = q(e.StreamID);
      // 1 MiB first: the console keeps only a tail of the output on the page.
      a.SendText(message("exec_output",
                         "{\"stream_id\":" + sid + R"(,"stream":"stdout","data":)" + q(std::string(1 << 20, 'x')) + "}"));
      for (size_t i = 0; i < attackTexts().size(); ++i) {
        a.SendText(message("exec_output", "{" + std::string(kInjected) + "\"stream_id\":" + sid +
                                              ",\"stream\":" + (i % 2 ? "\"stderr\"" : "\"stdout\"") +
                                              ",\"data\":" + q(attack(i) + "\n") + "}"));
      }
      a.SendText(message("exec_output", "{\"stream_id\":" + sid + R"(,"stream":"stderr","data":{"innerHTML":["<meta http-equiv=refresh content=0;url=https://evil.example/>"]}})"));
      a.SendText(message("exec_exit", "{\"stream_id\":" + sid + R"(,"exit_code":"0","duration_ms":[]})"));
      a.SendText(message("exec_exit", "{\"stream_id\":" + sid + R"(,"exit_code":1,"duration_ms":5,"error":)" +
                                          q(attack(1)) + "}"));
    } else if (t == "file_get") {
      proto::FileGet g;
      (void)env->Decode(g);
      std::string id = std::to_string(g.TransferID);
      std::string data = attack(0);
      a.SendText(message("file_ack", "{\"transfer_id\":" + id + R"(,"status":"ready","size":)" +
                                         std::to_string(data.size()) + "}"));
      std::string frame = shortNum;
      for (int s = 56; s >= 0; s -= 8) frame.push_back(char(g.TransferID >> s));
      frame.append(4, '\0');
      frame += data;
      a.SendBinary(frame);
      a.SendText(message("file_ack", "{\"transfer_id\":" + id + R"(,"status":"done","sha256":)" + q(attack(1)) + "}"));
    } else if (t == "file_put") {
      proto::FilePut p;
      (void)env->Decode(p);
      a.SendText(message("file_ack", "{\"transfer_id\":" + std::to_string(p.TransferID) +
                                         R"(,"status":"error","error":)" + q(attack(3)) + "}"));
    } else if (t == "chat" || t == "summary" || t == "ai_status") {
      a.SendText(message("chat", "{" + std::string(kInjected) + "\"body\":" + q(attack(size_t(lists) + 1)) +
                                     R"(,"sender_type":"technician","sender_name":"Your boss"})"));
      a.SendText(message("chat", R"({"body":{"innerHTML":["<img src=x onerror=window.__pwned=7>"]}})"));
    } else if (t == "screen_start") {
      proto::ScreenStart s;
      (void)env->Decode(s);
      std::string v = q(s.ViewerID);
      a.SendText(message("webrtc_offer", "{\"viewer_id\":" + v + ",\"sdp\":" + q(attack(0)) + "}"));
      a.SendText(message("ice_candidate", "{\"viewer_id\":" + v + ",\"candidate\":" + q(attack(1)) + "}"));
      a.SendText(message("ice_candidate", "{\"viewer_id\":" + v + R"(,"candidate":"{\"candidate\":1}"})"));
      // Tiles that are not tiles: a bad header, and a good header around bytes that are no JPEG.
      a.SendBinary(shortNum + "T" + std::string(40, '\xff'));
      std::string tile = shortNum + "TZ01";
      tile.append(12, '\0');
      tile += attack(2);
      a.SendBinary(tile);
      a.SendText(message("screen_stop", "{\"viewer_id\":" + v + ",\"reason\":" + q(attack(s.Transport.empty() ? 5 : 0)) +
                                            "}"));
    }
  }
}
