// Debian's coturn as the TURN server of a test, started inside the test's network namespace on
// a free port of one of its addresses, with one long-term user of the test's choosing.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelk::testing {

class Coturn {
 public:
  ~Coturn() { Stop(); }

  // Empty on success, else why coturn could not start.
  std::string Start(const std::string& ip, const std::string& user, const std::string& password) {
    ip_ = ip;
    port_ = freePort(ip);
    if (port_ == 0) return "no free port on " + ip;
    char tmpl[] = "/tmp/zelk-coturn-XXXXXX";
    if (!mkdtemp(tmpl)) return "mkdtemp failed";
    dir_ = tmpl;
    std::vector<std::string> args = {"/usr/bin/turnserver", "-n", "--listening-ip", ip, "--relay-ip", ip,
                                     "--listening-port", std::to_string(port_), "--min-port", "49152",
                                     "--max-port", "65535", "--user", user + ":" + password, "--lt-cred-mech",
                                     "--realm", "zelk.test", "--no-cli", "--no-tls", "--no-dtls",
                                     "--no-stdout-log", "--simple-log", "--log-file", dir_ + "/turn.log",
                                     "--pidfile", dir_ + "/turn.pid"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // its complaints about IPv6
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return "cannot start /usr/bin/turnserver (coturn)";
    }
    // Ready once its UDP port is bound (this namespace's /proc/net/udp).
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port_);
    for (int i = 0; i < 200; i++) {
      std::ifstream udp("/proc/net/udp");
      std::stringstream ss;
      ss << udp.rdbuf();
      if (ss.str().find(hex) != std::string::npos) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "coturn did not open its port";
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 40; i++) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  int port() const { return port_; }
  // The W3C URL of this server, e.g. "turn:10.250.0.1:3478?transport=udp".
  std::string URL(const std::string& transport) const {
    return "turn:" + ip_ + ":" + std::to_string(port_) + "?transport=" + transport;
  }

 private:
  static int freePort(const std::string& ip) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }

  std::string ip_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string dir_;
};

}  // namespace zelk::testing
