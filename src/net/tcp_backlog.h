// What a connected TCP socket's kernel holds that still waits, read with the
// kernel's own tcp_info (kept apart: its header clashes with the C library's).
#pragma once

#include <cstdint>

namespace zelk::net::detail {

// The bytes not sent yet, plus those sent beyond a round trip's worth at the
// connection's delivery rate: those wait in a queue on the path (a slow
// uplink's router or shaper) as long as a new byte would. 0 when the kernel
// does not tell.
uint64_t TCPBacklog(int fd);

}  // namespace zelk::net::detail
