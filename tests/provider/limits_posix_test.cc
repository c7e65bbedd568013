// The server's caps on connections, from several loopback source addresses (all of
// 127/8 is this machine's loopback), and its behaviour when descriptors run out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "provider/server.h"

namespace zelk::provider {
namespace {

using namespace std::chrono_literals;

// A TCP connection from source (an address of 127/8) to the server's port; -1 on failure.
int ConnectFrom(const char* source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer to a GET over TLS from source, or "" when none came.
std::string GetFrom(const char* source, uint16_t port, const char* path = "/") {
  int fd = ConnectFrom(source, port);
  if (fd < 0) return "";
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string out;
  if (SSL_connect(ssl) == 1) {
    std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, req.data(), int(req.size()));
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

bool WaitAttempts(Server& s, size_t n) {
  for (int i = 0; i < 200 && s.Attempts().size() < n; ++i) std::this_thread::sleep_for(10ms);
  return s.Attempts().size() >= n;
}

TEST(ServerLimits, CapsPerAddressAndInTotalAnswerBusy) {
  auto s = Server::Start({.MaxConnsPerAddress = 3, .MaxConns = 6});
  ASSERT_TRUE(s) << s.err().Text();
  Server& server = **s;
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectFrom("127.0.0.2", server.Port()));
  ASSERT_TRUE(WaitAttempts(server, 3));

  std::string busy = GetFrom("127.0.0.2", server.Port());
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("Retry-After: 60"), std::string::npos) << busy;
  EXPECT_NE(busy.find(R"({"error":{"code":"busy","message":"Too many connections from this address; )"),
            std::string::npos)
      << busy;
  // Another address is served.
  EXPECT_TRUE(GetFrom("127.0.0.3", server.Port()).starts_with("HTTP/1.1 404")) << "other address";

  // The total cap holds for every address.
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectFrom("127.0.0.3", server.Port()));
  ASSERT_TRUE(WaitAttempts(server, 8));
  EXPECT_TRUE(GetFrom("127.0.0.4", server.Port()).starts_with("HTTP/1.1 503")) << "over the total";

  // Closed connections give their slots back.
  for (int fd : idle) ::close(fd);
  std::string again;
  for (int i = 0; i < 100 && !again.starts_with("HTTP/1.1 404"); ++i) {
    std::this_thread::sleep_for(20ms);
    again = GetFrom("127.0.0.4", server.Port());
  }
  EXPECT_TRUE(again.starts_with("HTTP/1.1 404")) << again;
}

// Idle connections until no descriptor is left: the server sheds what it cannot take,
// does not spin on the error, and serves again once they go.
TEST(ServerLimits, OutOfDescriptorsTheServerNeitherSpinsNorStops) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors too";
#endif
  auto s = Server::Start({.MaxConnsPerAddress = 10000, .MaxConns = 10000});
  ASSERT_TRUE(s) << s.err().Text();
  Server& server = **s;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = old;
  low.rlim_cur = rlim_t(probe) + 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectFrom("127.0.0.5", server.Port());
    if (fd >= 0) idle.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& r) { return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1e6 + r.ru_stime.tv_usec; };
  double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT((cpu(after) - cpu(before)) / wall, 0.3) << "the server spins on the accept error";
  for (int fd : idle) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  std::string again;
  for (int i = 0; i < 100 && !again.starts_with("HTTP/1.1 404"); ++i) {
    again = GetFrom("127.0.0.1", server.Port());
    if (!again.starts_with("HTTP/1.1 404")) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again.starts_with("HTTP/1.1 404")) << again;
}

// Whether the server asked a TLS client (offering ALPN or not) for a certificate.
bool AskedForCertificate(uint16_t port, bool alpn) {
  int fd = ConnectFrom("127.0.0.1", port);
  if (fd < 0) return false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  static bool asked;
  asked = false;
  SSL_CTX_set_client_cert_cb(ctx, [](SSL*, X509**, EVP_PKEY**) {
    asked = true;
    return 0;  // no certificate
  });
  static const unsigned char kProtocols[] = "\x02h2\x08http/1.1";
  if (alpn) SSL_CTX_set_alpn_protos(ctx, kProtocols, sizeof kProtocols - 1);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    const char req[] = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, req, sizeof req - 1);
    char buf[256];
    while (SSL_read(ssl, buf, sizeof buf) > 0) {
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return asked;
}

// A browser (it offers ALPN) is never asked for a certificate, so it never shows a
// certificate picker for the console; an agent (no ALPN) is.
TEST(ServerLimits, OnlyClientsWithoutALPNAreAskedForACertificate) {
  auto s = Server::Start({.AskClientCert = true});
  ASSERT_TRUE(s) << s.err().Text();
  EXPECT_FALSE(AskedForCertificate((*s)->Port(), true));
  EXPECT_TRUE(AskedForCertificate((*s)->Port(), false));
}

}  // namespace
}  // namespace zelk::provider
