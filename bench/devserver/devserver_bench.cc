// The dev server under load, with real agents (development builds under one Xvfb, their
// windows answered by a stand-in wish first on PATH) and technicians in C++ speaking the
// console protocol:
//   - 100 agents file help requests: time until all 100 are in line (goal <= 10 s); the
//     server's CPU while they wait (goal <= 2 % of one core); its memory per waiting agent
//     (anonymous resident memory, goal <= 200 KB).
//   - 20 technicians each download a 64 MiB file from their own agent at once: every digest
//     computed on the technician's side matches the agent's and the file's.
// Each scenario runs once (processes and a display per run); Google Benchmark reports the
// figures as counters, and the goals are printed as ratios at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fsutil.h"
#include "devserver/console_client.h"
#include "devserver/console_proto.h"
#include "proto/frame.h"
#include "proto/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelk::devserver::testing::ConsoleClient;
using Clock = std::chrono::steady_clock;

struct Goals {
  double queueSeconds = -1, idleCPU = -1, kbPerAgent = -1, downloadSeconds = -1, agentCPU = -1, serverPerAgent = -1;
  int downloadsMatching = -1;
};
Goals goals;

// A child process in a process group of its own, stopped with the group.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      Stop();
      pid = std::exchange(o.pid, -1);
    }
    return *this;
  }
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
        const std::string& stdinText = "") {
    int in[2] = {-1, -1};
    if (!stdinText.empty() && pipe(in) != 0) return;
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (in[0] >= 0) {
        dup2(in[0], 0);
        close(in[1]);
      } else {
        freopen("/dev/null", "r", stdin);
      }
      freopen(log.c_str(), "a", stdout);
      dup2(1, 2);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    if (in[0] >= 0) {
      close(in[0]);
      (void)!write(in[1], stdinText.data(), stdinText.size());
      close(in[1]);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { Stop(); }
};

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// user + system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Anonymous resident memory (heap, stacks, buffers), in KiB.
long rssAnonKB(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

std::string hex(const unsigned char* d, size_t n) {
  static constexpr char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

template <class T>
T payloadOf(const ConsoleClient::In& m) {
  T t{};
  (void)m.Env.Decode(t);
  return t;
}

// Everything one scenario brings up: a folder, a display, the dev server.
class World {
 public:
  World() {
    dir_ = fs::temp_directory_path() / ("zelk-devserver-bench-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~World() {
    agents_.clear();
    server_.Stop();
    dbus_.Stop();
    xvfb_.Stop();
    if (getenv("ZELK_BENCH_KEEP")) {
      std::fprintf(stderr, "kept %s\n", dir_.c_str());
    } else {
      fs::remove_all(dir_);
    }
  }

  bool Start() {
    for (int n = 260; n < 360 && display_.empty(); ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      xvfb_ = Child({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                    dir_ / "xvfb.log");
      for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
        std::this_thread::sleep_for(50ms);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) display_ = ":" + std::to_string(n);
    }
    if (display_.empty()) return false;
    // One session bus for all the agents, as on a desktop (without it each would start its own).
    bus_ = "unix:path=" + (dir_ / "bus").string();
    dbus_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_}, {}, dir_ / "dbus.log");
    for (int i = 0; i < 100 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(50ms);
    fs::path data = dir_ / "devserver";
    for (auto [flag, email] : {std::pair{"-add-technician", "tech"}, {"-add-customer", "customer@example.test"}}) {
      int techs = std::string(flag) == "-add-technician" ? 20 : 1;
      for (int i = 0; i < techs; ++i) {
        std::string e = techs > 1 ? std::string(email) + std::to_string(i) + "@example.test" : email;
        Child add({ZELK_DEVSERVER_PATH, "-data", data.string(), flag, e, "-name", e}, {}, dir_ / "accounts.log",
                  "bench-password\n");
        if (add.Wait() != 0) return false;
      }
    }
    server_ = Child({ZELK_DEVSERVER_PATH, "-data", data.string(), "-listen", "127.0.0.1:0"}, {}, dir_ / "devserver.log");
    for (int i = 0; i < 200 && url_.empty(); ++i) {
      std::string log = readFile(dir_ / "devserver.log");
      size_t at = log.find("listening on ");
      if (at != std::string::npos) url_ = log.substr(at + 13, log.find('\n', at) - at - 13);
      std::this_thread::sleep_for(50ms);
    }
    pin_ = readFile(data / "pin");
    while (!pin_.empty() && pin_.back() == '\n') pin_.pop_back();
    return !url_.empty() && !pin_.empty();
  }

  // An agent of this build with a data folder of its own.
  void StartAgent(int i, const std::vector<std::string>& args, const std::string& customerToken) {
    fs::path home = dir_ / ("agent" + std::to_string(i));
    fs::create_directories(home / "appdata" / "zelk");
    if (!customerToken.empty()) (void)zelk::base::WriteFileAtomic(home / "appdata" / "zelk" / "client-token", customerToken + "\n");
    std::vector<std::string> argv{ZELK_AGENT_PATH, "-server", url_, "-pin", pin_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string path = std::string(ZELK_BENCH_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    agents_.push_back(std::make_unique<Child>(
        argv,
        std::vector<std::string>{"DISPLAY=" + display_, "PATH=" + path, "HOME=" + home.string(),
                                 "APPDATA=" + (home / "appdata").string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + bus_, "NO_AT_BRIDGE=1"},
        home / "agent.log"));
  }

  std::string Token(const std::string& email, const std::string& path) {
    auto t = zelk::devserver::testing::SignIn(url_, pin_, email, "bench-password", path);
    if (!t) std::fprintf(stderr, "sign-in of %s: %s\n", email.c_str(), t.err().Text().c_str());
    return t ? *t : "";
  }
  std::unique_ptr<ConsoleClient> Console(const std::string& email) {
    auto c = ConsoleClient::Connect(url_, pin_, Token(email, "/console/api/login"));
    return c ? std::move(*c) : nullptr;
  }

  pid_t ServerPID() const { return server_.pid; }
  // CPU time the agents have used so far, in seconds.
  double AgentsCPU() const {
    double sum = 0;
    for (auto& a : agents_) sum += cpuSeconds(a->pid);
    return sum;
  }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string display_, url_, pin_, bus_;
  Child xvfb_, dbus_, server_;
  std::vector<std::unique_ptr<Child>> agents_;
};

void BM_HundredAgentsInLine(benchmark::State& state) {
  constexpr int kAgents = 100;
  for (auto _ : state) {
    World w;
    if (!w.Start()) {
      state.SkipWithError("cannot start the display or the dev server");
      return;
    }
    auto tech = w.Console("tech0@example.test");
    std::string token = w.Token("customer@example.test", "/agent/v1/client/login");
    if (!tech || token.empty()) {
      state.SkipWithError("cannot sign in");
      return;
    }
    std::this_thread::sleep_for(1s);
    long before = rssAnonKB(w.ServerPID());

    double serverCPU0 = cpuSeconds(w.ServerPID());
    auto t0 = Clock::now();
    for (int i = 0; i < kAgents; ++i) w.StartAgent(i, {}, token);
    size_t most = 0;
    auto full = tech->WaitFor(
        "queue",
        [&](const ConsoleClient::In& m) {
          auto q = payloadOf<zelk::devserver::console::QueueSnapshot>(m);
          most = std::max(most, q.Items.size());
          return q.Items.size() == kAgents;
        },
        300s);
    if (!full) std::fprintf(stderr, "%zu agents in line after 300 s\n", most);
    double queued = std::chrono::duration<double>(Clock::now() - t0).count();
    double serverPerAgent = (cpuSeconds(w.ServerPID()) - serverCPU0) / kAgents;
    if (!full) {
      state.SkipWithError("not all agents came into line within 300 s");
      return;
    }
    // Let the start-up settle, then measure the idle server over 20 s (heartbeats come every 30 s).
    std::this_thread::sleep_for(3s);
    double cpu0 = cpuSeconds(w.ServerPID());
    auto i0 = Clock::now();
    std::this_thread::sleep_for(20s);
    double idle = (cpuSeconds(w.ServerPID()) - cpu0) / std::chrono::duration<double>(Clock::now() - i0).count();
    long after = rssAnonKB(w.ServerPID());
    double agentsCPU = w.AgentsCPU();
    std::fprintf(stderr, "dev server anonymous memory: %ld KB with no agent, %ld KB with %d waiting\n", before, after,
                 kAgents);

    state.SetIterationTime(queued);
    state.counters["queued_s"] = queued;
    state.counters["idle_cpu_pct"] = idle * 100;
    state.counters["kb_per_agent"] = double(after - before) / kAgents;
    state.counters["agent_cpu_s"] = agentsCPU / kAgents;
    state.counters["server_cpu_ms_per_agent"] = serverPerAgent * 1000;
    goals.queueSeconds = queued;
    goals.idleCPU = idle * 100;
    goals.kbPerAgent = double(after - before) / kAgents;
    goals.agentCPU = agentsCPU / kAgents;
    goals.serverPerAgent = serverPerAgent;
  }
}
BENCHMARK(BM_HundredAgentsInLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TwentyTechniciansDownload(benchmark::State& state) {
  constexpr int kTechs = 20;
  constexpr size_t kSize = 64 << 20;
  for (auto _ : state) {
    World w;
    if (!w.Start()) {
      state.SkipWithError("cannot start the display or the dev server");
      return;
    }
    // One file of random bytes that every agent offers.
    fs::path file = w.Dir() / "big.bin";
    std::string content(kSize, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= content.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&content[i], &v, 8);
    }
    { std::ofstream(file, std::ios::binary) << content; }
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), d);
    const std::string want = hex(d, sizeof d);
    content.clear();
    content.shrink_to_fit();

    struct Tech {
      std::unique_ptr<ConsoleClient> c;
      std::string sid;
      uint32_t shortNum = 0;
      std::mutex mu;
      EVP_MD_CTX* h = nullptr;
      uint64_t bytes = 0;
      uint32_t next = 0;
      bool bad = false;
    };
    std::vector<std::unique_ptr<Tech>> techs;
    for (int i = 0; i < kTechs; ++i) {
      auto t = std::make_unique<Tech>();
      t->c = w.Console("tech" + std::to_string(i) + "@example.test");
      if (!t->c) {
        state.SkipWithError("cannot sign in a technician");
        return;
      }
      t->h = EVP_MD_CTX_new();
      EVP_DigestInit_ex(t->h, EVP_sha256(), nullptr);
      Tech* tp = t.get();
      t->c->OnBinary = [tp](std::string_view m) {
        auto f = zelk::proto::DecodeFrame(m.substr(4));
        std::lock_guard lk(tp->mu);
        if (!f || f->Index != tp->next) {
          tp->bad = true;
          return;
        }
        tp->next++;
        tp->bytes += f->Data.size();
        EVP_DigestUpdate(tp->h, f->Data.data(), f->Data.size());
      };
      uint64_t id = t->c->Send("issue_code", "");
      auto code = t->c->Next([&](const ConsoleClient::In& m) { return m.Env.ReplyTo == id; }, 10s);
      if (!code) {
        state.SkipWithError("no code");
        return;
      }
      w.StartAgent(i, {"-code", payloadOf<zelk::devserver::console::IssuedCode>(*code).Code}, "");
      techs.push_back(std::move(t));
    }
    for (auto& t : techs) {
      std::optional<zelk::devserver::console::SessionItem> s;
      t->c->WaitFor(
          "sessions",
          [&](const ConsoleClient::In& m) {
            for (auto& item : payloadOf<zelk::devserver::console::SessionsSnapshot>(m).Items)
              if (item.State == "active") s = item;
            return s.has_value();
          },
          60s);
      if (!s) {
        state.SkipWithError("a session did not become active");
        return;
      }
      t->sid = s->SessionID;
      t->shortNum = s->Short;
    }

    auto t0 = Clock::now();
    for (auto& t : techs) {
      t->c->Send("file_get", t->sid, "{\"transfer_id\":7,\"path\":\"" + file.string() + "\"}");
    }
    int matching = 0;
    for (auto& t : techs) {
      auto done = t->c->Next(
          [](const ConsoleClient::In& m) {
            if (m.Env.Type != "file_ack") return false;
            auto a = payloadOf<zelk::proto::FileAck>(m);
            return a.Status == "done" || a.Status == "error";
          },
          300s);
      if (!done) continue;
      auto a = payloadOf<zelk::proto::FileAck>(*done);
      std::lock_guard lk(t->mu);
      unsigned char got[SHA256_DIGEST_LENGTH];
      unsigned int n = 0;
      EVP_DigestFinal_ex(t->h, got, &n);
      EVP_MD_CTX_free(t->h);
      t->h = nullptr;
      if (!t->bad && t->bytes == kSize && a.SHA256 == want && hex(got, n) == want) ++matching;
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["matching"] = matching;
    state.counters["total_MBps"] = double(kTechs) * kSize / secs / 1e6;
    goals.downloadSeconds = secs;
    goals.downloadsMatching = matching;
    for (auto& t : techs) {
      if (t->h) EVP_MD_CTX_free(t->h);
      t->c->Close();
    }
  }
}
BENCHMARK(BM_TwentyTechniciansDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (goals.queueSeconds >= 0) {
    std::printf("100 agents in line: %.2f s, ratio %.2f of the goal (goal <= 10 s)\n", goals.queueSeconds,
                goals.queueSeconds / 10);
    std::printf("idle dev server with 100 agents: %.2f %% of a core, ratio %.2f of the goal (goal <= 2 %%)\n",
                goals.idleCPU, goals.idleCPU / 2);
    std::printf("memory per waiting agent: %.1f KB, ratio %.2f of the goal (goal <= 200 KB)\n", goals.kbPerAgent,
                goals.kbPerAgent / 200);
    std::printf("(the dev server spent %.1f ms of CPU per agent coming into line; each agent itself %.2f s to start, "
                "check its sign-in and come into line)\n",
                goals.serverPerAgent * 1000, goals.agentCPU);
  }
  if (goals.downloadsMatching >= 0) {
    std::printf("20 downloads of 64 MiB at once: %d of 20 with matching SHA-256 in %.1f s (%.0f MB/s in all)\n",
                goals.downloadsMatching, goals.downloadSeconds, 20.0 * (64 << 20) / goals.downloadSeconds / 1e6);
  }
  return 0;
}
