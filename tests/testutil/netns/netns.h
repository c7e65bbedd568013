// Network namespaces for the WebRTC tests: a test program moves itself into a namespace of its
// own (lo up, veth pair zk0 = 10.250.0.1/24, zk1 = 10.250.0.2/24), so ICE finds ordinary host
// candidates and nothing leaves the machine's loopback. Everything the process starts afterwards
// (threads, children such as aiortc, coturn or Chromium) shares the namespace.
//
//   TEST(WebRTC, Connects) {
//     ZELK_REQUIRE_NETNS();   // skips with the reason when namespaces are not available
//     ...
//   }
//
// For commands outside GoogleTest use the script run-in-netns beside this file.
#pragma once

#include <string>

namespace zelk::testutil {

inline constexpr char kNetnsAddrA[] = "10.250.0.1";  // zk0
inline constexpr char kNetnsAddrB[] = "10.250.0.2";  // zk1

// Moves the calling thread into a fresh network namespace with the test links, once per
// process; later calls return the first call's result. Call it from the test's own thread before
// anything starts threads or children that use the network: a namespace change reaches only the
// calling thread and what it starts afterwards (threads that were already running, such as a
// test watchdog's, stay outside). Returns "" on success (also when the process already runs
// inside run-in-netns), else why not.
std::string EnterTestNetns();

}  // namespace zelk::testutil

#define ZELK_REQUIRE_NETNS()                                                     \
  do {                                                                           \
    const std::string zelk_netns_why_ = ::zelk::testutil::EnterTestNetns();      \
    if (!zelk_netns_why_.empty())                                                \
      GTEST_SKIP() << "network namespaces are not available: " << zelk_netns_why_; \
  } while (0)
