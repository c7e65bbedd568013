#include "screen/webrtc_runtime_win.h"

#include <windows.h>

#define LZMA_API_STATIC
#include <lzma.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/wide.h"
#include "buildinfo/buildinfo.h"
#include "files/sha256.h"

namespace zelk::screen {

namespace {

base::Error fail(const std::string& why) { return base::NewError("the WebRTC runtime " + why); }

std::string lastError() { return "error " + std::to_string(::GetLastError()); }

struct handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// The digest of the file, or "" when it cannot be read.
std::string fileDigest(const std::wstring& path) {
  handle f{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return "";
  files::Sha256 sum;
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return "";
    if (n == 0) break;
    sum.Update({buf.data(), n});
  }
  return sum.HexDigest();
}

// Every file and folder under dir that is not one of the runtime's (ours: files and folders).
void removeForeign(const std::wstring& dir, const std::wstring& rel, const std::set<std::wstring>& ours) {
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW((dir + L"\\" + rel + L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = rel + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      removeForeign(dir, name + L"\\", ours);
      if (!ours.count(name)) ::RemoveDirectoryW((dir + L"\\" + name).c_str());
    } else if (!ours.count(name)) {
      ::SetFileAttributesW((dir + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW((dir + L"\\" + name).c_str());
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
}

// The program's pack (resource ZELK_RUNTIME), or nullptr.
std::string_view pack() {
  HRSRC res = ::FindResourceW(nullptr, L"ZELK_RUNTIME", MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL data = res ? ::LoadResource(nullptr, res) : nullptr;
  const void* bytes = data ? ::LockResource(data) : nullptr;
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), ::SizeofResource(nullptr, res)};
}

// Unpacks the files marked in want, each written beside its place, checked, then moved there.
base::Error unpack(const std::wstring& dir, const std::vector<bool>& want) {
  std::string_view packed = pack();
  if (packed.empty()) return fail("is not carried by this program");
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK) return fail("cannot be unpacked (no memory)");
  struct ender {
    lzma_stream* z;
    ~ender() { lzma_end(z); }
  } end{&z};
  z.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  z.avail_in = packed.size();
  std::vector<uint8_t> buf(1 << 16);
  for (size_t i = 0; i < kRuntimeFileCount; i++) {
    const RuntimeFile& f = kRuntimeFiles[i];
    const std::wstring target = dir + L"\\" + base::Widen(f.name), part = target + L".part";
    handle out;
    if (want[i]) {
      out.h = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out.h == INVALID_HANDLE_VALUE) return fail("file " + std::string(f.name) + " cannot be written (" + lastError() + ")");
    }
    files::Sha256 sum;
    for (uint64_t left = f.size; left > 0;) {
      z.next_out = buf.data();
      z.avail_out = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      lzma_ret rc = lzma_code(&z, LZMA_RUN);
      size_t n = static_cast<size_t>(z.next_out - buf.data());
      if (n == 0 && rc != LZMA_OK) return fail("pack of this program is damaged");
      left -= n;
      if (!want[i]) continue;
      sum.Update({reinterpret_cast<const char*>(buf.data()), n});
      DWORD written = 0;
      if (!::WriteFile(out.h, buf.data(), static_cast<DWORD>(n), &written, nullptr) || written != n)
        return fail("file " + std::string(f.name) + " cannot be written (" + lastError() + ")");
    }
    if (!want[i]) continue;
    ::CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
    if (sum.HexDigest() != f.sha256) {
      ::DeleteFileW(part.c_str());
      return fail("pack of this program is damaged");
    }
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      std::string why = lastError();
      ::DeleteFileW(part.c_str());
      return fail("file " + std::string(f.name) + " cannot be replaced (" + why + ")");
    }
  }
  return {};
}

}  // namespace

std::wstring runtimeDir() {
  std::wstring base;
  if (DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0); n > 1) {
    base.resize(n);
    base.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), n));
  }
  if (base.empty()) return L"";
  return base + L"\\zelk\\runtime\\" + base::Widen(buildinfo::ProductVersion()) + L"-" + base::Widen(kRuntimeID);
}

base::Error prepareRuntime(const std::wstring& dir) {
  if (dir.empty()) return fail("has no folder (LOCALAPPDATA is not set)");
  std::set<std::wstring> ours;
  for (size_t i = 0; i < kRuntimeFileCount; i++) ours.insert(base::Widen(kRuntimeFiles[i].name));
  // The folders, from the first one missing down.
  std::vector<std::wstring> folders{dir};
  for (std::wstring d = dir; d.size() > 3;) {
    size_t slash = d.find_last_of(L'\\');
    if (slash == std::wstring::npos) break;
    d.resize(slash);
    folders.push_back(d);
  }
  std::reverse(folders.begin(), folders.end());
  for (size_t i = 0; i < kRuntimeFileCount; i++) {
    std::wstring name = base::Widen(kRuntimeFiles[i].name);
    if (size_t slash = name.find_last_of(L'\\'); slash != std::wstring::npos) {
      ours.insert(name.substr(0, slash));
      folders.push_back(dir + L"\\" + name.substr(0, slash));
    }
  }
  for (const auto& d : folders)
    if (!::CreateDirectoryW(d.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail("folder cannot be made (" + lastError() + ")");
  removeForeign(dir, L"", ours);
  std::vector<bool> want(kRuntimeFileCount);
  bool any = false;
  for (size_t i = 0; i < kRuntimeFileCount; i++) {
    want[i] = fileDigest(dir + L"\\" + base::Widen(kRuntimeFiles[i].name)) != kRuntimeFiles[i].sha256;
    any = any || want[i];
  }
  return any ? unpack(dir, want) : base::Error{};
}

}  // namespace zelk::screen
