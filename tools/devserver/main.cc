// zelk-devserver: the support provider's side for development, demos and end-to-end
// tests. Serves the agents' API and sockets and the technician console over HTTPS.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/fsutil.h"
#include "devserver/devserver.h"

namespace {

using namespace zelk;

std::string readPassword() {
  std::string line;
  std::getline(std::cin, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

int addAccount(const std::filesystem::path& dir, const std::string& email, const std::string& name,
               const char* role) {
  if (base::Error err = devserver::PrepareDataDir(dir)) {
    std::fprintf(stderr, "zelk-devserver: %s\n", err.Text().c_str());
    return 1;
  }
  devserver::Accounts accounts(dir / "accounts.json");
  devserver::Account a;
  a.Email = email;
  a.Name = name;
  a.Role = role;
  if (base::Error err = accounts.Put(a, readPassword())) {
    std::fprintf(stderr, "zelk-devserver: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("%s account %s saved\n", role, devserver::LowerEmail(email).c_str());
  return 0;
}

// A flag's whole number of seconds above 0; 0 (said on standard error) otherwise.
int positiveSeconds(const std::string& text, const char* flag) {
  int n = 0;
  try {
    n = std::stoi(text);
  } catch (...) {
    n = 0;
  }
  if (n <= 0) std::fprintf(stderr, "zelk-devserver: -%s must be a positive number of seconds\n", flag);
  return n > 0 ? n : 0;
}

int run(const std::vector<std::string>& args) {
  std::string listen = "127.0.0.1:8443", data, consoleDir, publicURL, grace = "600", heartbeat = "10", technician, customer, name;
  app::FlagSet fs("zelk-devserver");
  fs.String("listen", &listen, "address and port to serve on (ADDRESS:PORT)");
  fs.String("data", &data, "data folder (default: ~/.config/zelk-devserver)");
  fs.String("console", &consoleDir, "serve the console from this folder instead of the built-in copy");
  fs.String("public-url", &publicURL, "the https URL enrolled computers reach this server at (default: its address)");
  fs.String("grace", &grace, "seconds a lost agent has to come back to its session or place in line");
  fs.String("console-heartbeat", &heartbeat, "seconds between the heartbeats of a console and the server");
  fs.String("add-technician", &technician, "add or update a technician account (password on standard input), then exit");
  fs.String("add-customer", &customer, "add or update a customer account (password on standard input), then exit");
  fs.String("name", &name, "display name for -add-technician and -add-customer");
  auto outcome = fs.Parse(args, std::cerr);
  if (outcome != app::FlagSet::Outcome::kOk) return app::FlagSet::ExitStatus(outcome);

  std::filesystem::path dir = base::PathFromUTF8(data);
  if (data.empty()) {
    auto d = devserver::DefaultDataDir();
    if (!d) {
      std::fprintf(stderr, "zelk-devserver: %s\n", d.err().Text().c_str());
      return 1;
    }
    dir = *d;
  }
  if (!technician.empty()) return addAccount(dir, technician, name, devserver::kRoleTechnician);
  if (!customer.empty()) return addAccount(dir, customer, name, devserver::kRoleCustomer);

  int seconds = positiveSeconds(grace, "grace");
  int beat = positiveSeconds(heartbeat, "console-heartbeat");
  if (seconds <= 0 || beat <= 0) return 2;

  // Large blocks (scrypt's 16 MiB per sign-in) go back to the system when freed, instead of
  // staying in the heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  // Signals are taken by a waiting thread, not a handler: block them before any thread starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  devserver::DevServerOptions o;
  o.Listen = listen;
  o.DataDir = dir;
  o.ConsoleDir = base::PathFromUTF8(consoleDir);
  o.PublicURL = publicURL;
  o.Grace = std::chrono::seconds(seconds);
  o.ConsoleHeartbeat = std::chrono::seconds(beat);
  auto server = devserver::DevServer::Start(o);
  if (!server) {
    std::fprintf(stderr, "zelk-devserver: %s\n", server.err().Text().c_str());
    return 1;
  }
  std::string url = (*server)->URL();
  std::printf("zelk-devserver listening on %s\n", url.c_str());
  std::printf("pin: %s%s\n", (*server)->Pin().c_str(), (*server)->NewIdentity() ? " (new certificate)" : "");
  std::printf("console: %s/console/\n", url.c_str());
  std::printf("data: %s\n", base::PathToUTF8(dir).c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  std::printf("zelk-devserver stopping\n");
  std::fflush(stdout);
  (*server)->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
