// The dev server under an anonymous flood on loopback: 2,000 idle TCP sockets from one
// address (beyond its cap: most are refused at once) and 32 parallel sign-ins, while a
// technician's console that was signed in before keeps being answered promptly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "devserver/console_client.h"
#include "devserver/devserver.h"

namespace zelk::devserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConsoleClient;

constexpr int kIdle = 2000;
constexpr int kLogins = 32;

int ConnectFrom(const char* source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // in progress; never used
  return fd;
}

uint16_t PortOf(const std::string& url) { return uint16_t(std::stoi(url.substr(url.rfind(':') + 1))); }

TEST(DevServerFlood, ConsoleIsAnsweredWhileIdleSocketsAndSignInsFlood) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < rlim_t(kIdle) * 2 + 512) GTEST_SKIP() << "too few descriptors allowed: " << lim.rlim_max;
  rlimit raised = lim;
  raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, rlim_t(kIdle) * 2 + 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  fs::path dir = fs::temp_directory_path() / ("zelk-devserver-flood-" + std::to_string(getpid()));
  fs::remove_all(dir);
  DevServerOptions o;
  o.Listen = "127.0.0.1:0";
  o.DataDir = dir;
  auto d = DevServer::Start(o);
  ASSERT_TRUE(d) << d.err().Text();
  auto& dev = **d;
  Account tess{"tess@example.test", "Tess Tech", "", "", kRoleTechnician, {}, ""};
  ASSERT_FALSE(dev.AccountStore().Put(tess, "password-1"));
  auto token = testing::SignIn(dev.URL(), dev.Pin(), "tess@example.test", "password-1");
  ASSERT_TRUE(token) << token.err().Text();
  auto console = ConsoleClient::Connect(dev.URL(), dev.Pin(), *token);
  ASSERT_TRUE(console) << console.err().Text();

  uint16_t port = PortOf(dev.URL());
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectFrom("127.0.0.2", port);
    if (fd >= 0) idle.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> logins;
  for (int i = 0; i < kLogins; ++i) {
    logins.emplace_back([&, i] {
      while (!stop) {
        auto r = testing::Call(dev.URL(), dev.Pin(), "POST", "/console/api/login",
                               R"({"email":"nobody@example.test","password":"wrong-)" + std::to_string(i) + R"("})");
        if (r) answered++;
      }
    });
  }

  // The console's own requests during the flood.
  std::vector<std::chrono::milliseconds> rtt;
  auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t id = (*console)->Send("issue_code", "");
    auto m = (*console)->Next([&](const ConsoleClient::In& in) { return in.Env.ReplyTo == id; }, 5s);
    ASSERT_TRUE(m && m->Env.Type == "code") << "no answer to the console";
    rtt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  for (auto& t : logins) t.join();
  for (int fd : idle) ::close(fd);

  std::sort(rtt.begin(), rtt.end());
  auto p90 = rtt[rtt.size() * 9 / 10];
  std::printf("console round trips during the flood: %zu, median %lld ms, 90th percentile %lld ms, worst %lld ms; "
              "%d sign-ins answered\n",
              rtt.size(), (long long)rtt[rtt.size() / 2].count(), (long long)p90.count(),
              (long long)rtt.back().count(), answered.load());
  EXPECT_LT(p90, 200ms);
  EXPECT_GT(answered.load(), kLogins);
  // Still serving newcomers once the flood is over.
  auto page = testing::Call(dev.URL(), dev.Pin(), "GET", "/console/");
  ASSERT_TRUE(page) << page.err().Text();
  EXPECT_EQ(page->Status, 200);
  dev.Stop();
  fs::remove_all(dir);
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace
}  // namespace zelk::devserver
