// Debian's python3-aiortc as the viewer's WebRTC peer (peer_connection_peer.py), driven over
// JSON lines on its stdin and stdout. Start it inside the test's network namespace
// (testutil/netns/netns.h). Runs Debian's own /usr/bin/python3, which sees python3-* packages.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_writer.h"

extern char** environ;

namespace zelk::testing {

class AiortcPeer {
 public:
  // One line from the peer: its string members as they are, other members as JSON text.
  using Msg = std::map<std::string, std::string>;

  struct Options {
    bool echo = false;     // messages on "screen" come back on "input"
    bool count = false;    // only count what arrives (no line per message)
    bool tiles = false;    // each message on "screen" reported whole, with its arrival time
    bool trickle = true;   // the answer's candidates follow one by one
    std::string ice = "[]";  // the peer's RTCIceServer list
    int quietMs = 200;       // the answer's wait after the agent's first candidate
  };

  // Empty on success, else why the peer could not start.
  std::string Start(const Options& o) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
    std::vector<std::string> args = {"/usr/bin/python3", ZELK_SCREEN_TEST_DIR "/peer_connection_peer.py"};
    if (o.echo) args.push_back("--echo");
    if (o.count) args.push_back("--count");
    if (o.tiles) args.push_back("--tiles");
    if (o.trickle) args.push_back("--trickle");
    args.push_back("--ice");
    args.push_back(o.ice);
    args.push_back("--quiet-ms");
    args.push_back(std::to_string(o.quietMs));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      pid_ = -1;
      return "cannot start /usr/bin/python3";
    }
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { readLoop(); });
    // Python and aiortc take a while to load; the tests' timings start when the peer is ready.
    if (!Wait("ready", std::chrono::seconds(30))) return "the aiortc peer did not start";
    return "";
  }

  ~AiortcPeer() { Stop(); }

  // Ends the peer: asks it to exit, then kills it if it lingers.
  void Stop() {
    if (pid_ < 0) return;
    Line({{"t", "exit"}});
    for (int i = 0; i < 100 && pid_ > 0 && !exited(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Kill();
  }

  // Ends the peer at once, as a crash would.
  void Kill() {
    if (pid_ < 0) return;
    if (pid_ > 0 && !exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (reader_.joinable()) reader_.join();
    close(from_);
    from_ = -1;
  }

  // One line to the peer; values are JSON texts.
  void Line(const std::vector<std::pair<std::string, std::string>>& fields) {
    base::JsonWriter w;
    w.BeginObject();
    for (const auto& [k, v] : fields) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
    std::string s = w.Take() + "\n";
    std::lock_guard lk(write_mu_);
    if (to_ < 0) return;
    for (size_t off = 0; off < s.size();) {
      ssize_t n = write(to_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void Offer(const std::string& sdp) { Line({{"t", "offer"}, {"sdp", sdp}}); }
  void Candidate(const std::string& json) { Line({{"t", "candidate"}, {"candidate", json}}); }
  void SendBinary(const std::string& label, std::string_view bytes) {
    Line({{"t", "send"}, {"label", label}, {"b64", base::Base64Encode(bytes)}});
  }
  void SendText(const std::string& label, const std::string& text) {
    Line({{"t", "send"}, {"label", label}, {"text", text}});
  }

  // The first message of this type (and passing pred) not taken before; none on time-out.
  std::optional<Msg> Wait(const std::string& type, std::chrono::milliseconds timeout,
                          const std::function<bool(const Msg&)>& pred = nullptr) {
    std::unique_lock lk(mu_);
    std::optional<Msg> found;
    cv_.wait_for(lk, timeout, [&] {
      for (auto& m : msgs_) {
        if (!m.taken && m.msg.at("t") == type && (!pred || pred(m.msg))) {
          m.taken = true;
          found = m.msg;
          return true;
        }
      }
      return done_;
    });
    return found;
  }

  // Every message so far of a type.
  std::vector<Msg> All(const std::string& type) {
    std::lock_guard lk(mu_);
    std::vector<Msg> out;
    for (auto& m : msgs_) {
      if (m.msg.at("t") == type) out.push_back(m.msg);
    }
    return out;
  }

 private:
  bool exited() {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = 0;  // reaped: Kill only closes the pipes
      return true;
    }
    return false;
  }

  void readLoop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        Msg m = parse(line);
        std::lock_guard lk(mu_);
        msgs_.push_back({std::move(m), false});
        cv_.notify_all();
      }
    }
    std::lock_guard lk(mu_);
    done_ = true;
    cv_.notify_all();
  }

  static Msg parse(const std::string& line) {
    Msg m;
    base::json::Document doc;
    if (doc.Parse(line) || doc.Root().kind() != base::json::ValueRef::Kind::Object) {
      m["t"] = "unparsed";
      m["line"] = line;
      return m;
    }
    auto root = doc.Root().WithSource(line);
    auto sources = root.MemberSources();
    for (size_t i = 0; i < root.Size(); i++) {
      auto v = root.ValueAt(i);
      std::string key(root.KeyAt(i));
      if (v.kind() == base::json::ValueRef::Kind::String) {
        m[key] = std::string(v.AsString());
      } else if (i < sources.size()) {
        m[key] = std::string(sources[i]);
      }
    }
    if (!m.count("t")) m["t"] = "";
    return m;
  }

  struct entry {
    Msg msg;
    bool taken;
  };
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<entry> msgs_;
  bool done_ = false;
};

}  // namespace zelk::testing
