#include <windows.h>

#include <bit>
#include <vector>

#include "base/wide.h"
#include "sysinfo/host.h"

namespace zelk::sysinfo {

const std::string_view kOS = "windows";
const std::string_view kArch = "amd64";

using base::Narrow;

std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return std::string();
  return Narrow(std::wstring_view(buf, n));
}

std::string accountName() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  std::string out;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
    wchar_t name[256], domain[256];
    DWORD name_len = 256, domain_len = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, user->User.Sid, name, &name_len, domain, &domain_len, &use)) {
      out = Narrow(std::wstring_view(domain, domain_len)) + "\\" + Narrow(std::wstring_view(name, name_len));
    }
  }
  CloseHandle(token);
  return out;
}

int64_t usableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<uint64_t>(process));
  }
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors;
}

}  // namespace zelk::sysinfo
