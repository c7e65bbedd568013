// The harness itself: the namespace holds only lo and the test pair, and the two test
// addresses reach each other.
#include "testutil/netns/netns.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zelk::testutil {
namespace {

TEST(Netns, HoldsOnlyTheTestLinks) {
  ZELK_REQUIRE_NETNS();
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::set<std::string> names, v4;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    names.insert(a->ifa_name);
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      v4.insert(buf);
    }
  }
  freeifaddrs(list);
  EXPECT_EQ(names, (std::set<std::string>{"lo", "zk0", "zk1"}));
  EXPECT_EQ(v4, (std::set<std::string>{"127.0.0.1", kNetnsAddrA, kNetnsAddrB}));
  EXPECT_EQ(EnterTestNetns(), "");  // a second call is the first one's answer
}

TEST(Netns, AddressesReachEachOther) {
  ZELK_REQUIRE_NETNS();
  int srv = socket(AF_INET, SOCK_DGRAM, 0), cli = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(srv, 0);
  ASSERT_GE(cli, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, kNetnsAddrA, &a.sin_addr);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len), 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  inet_pton(AF_INET, kNetnsAddrB, &b.sin_addr);
  ASSERT_EQ(bind(cli, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  ASSERT_EQ(sendto(cli, "ping", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
  char buf[8] = {};
  sockaddr_in from{};
  len = sizeof from;
  ASSERT_EQ(recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  char fbuf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, fbuf, sizeof fbuf);
  EXPECT_STREQ(fbuf, kNetnsAddrB);
  close(srv);
  close(cli);
}

}  // namespace
}  // namespace zelk::testutil
