#include <pwd.h>
#include <sched.h>
#include <unistd.h>
#include <utmpx.h>

#include <vector>

#include "sysinfo/host.h"

namespace zelk::sysinfo {

const std::string_view kOS = "linux";
#if defined(__x86_64__)
const std::string_view kArch = "amd64";
#elif defined(__aarch64__)
const std::string_view kArch = "arm64";
#elif defined(__i386__)
const std::string_view kArch = "386";
#elif defined(__arm__)
const std::string_view kArch = "arm";
#else
const std::string_view kArch = "unknown";
#endif

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return buf;
}

std::string accountName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
  return std::string();
}

int64_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace zelk::sysinfo
