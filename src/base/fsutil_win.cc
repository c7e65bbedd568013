#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <random>

#include "base/fsutil.h"
#include "base/wide.h"

namespace zelk::base {

namespace {

Error PathError(std::string_view op, const std::filesystem::path& p, DWORD code) {
  std::string text = std::string(op) + " " + PathToUTF8(p) + ": " + SystemMessage(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error::WrapText(ErrNotExist, text);
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Error::WrapText(ErrExist, text);
  return NewError(text);
}

Result<std::filesystem::path> WriteTemp(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::path dir = p.parent_path();
  if (dir.empty()) dir = L".";
  std::random_device rd;
  std::filesystem::path tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; h == INVALID_HANDLE_VALUE; tries++) {
    tmp = dir / (L"." + p.filename().wstring() + L".tmp" + std::to_wstring(rd() % 1000000000));
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || tries > 100))
      return PathError("open", tmp, GetLastError());
  }
  Error err;
  while (!data.empty() && !err) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      err = PathError("write", tmp, GetLastError());
    }
    data.remove_prefix(written);
  }
  if (!err && !FlushFileBuffers(h)) err = PathError("sync", tmp, GetLastError());
  CloseHandle(h);
  if (err) {
    DeleteFileW(tmp.c_str());
    return err;
  }
  return tmp;
}

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", p, GetLastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return PathError("read", p, e);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Error WriteFileAtomic(const std::filesystem::path& p, std::string_view data) {
  auto tmp = WriteTemp(p, data);
  if (!tmp.ok()) return tmp.err();
  // A file that another program has open (a reader of ours, a virus scanner, the search
  // indexer) cannot be replaced for that moment: try again for up to two seconds.
  for (int attempt = 0;; attempt++) {
    if (MoveFileExW(tmp->c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Error();
    DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 40) {
      DeleteFileW(tmp->c_str());
      return PathError("rename", p, e);
    }
    Sleep(50);
  }
}

Error CreateFileExclusive(const std::filesystem::path& p, std::string_view data) {
  // Moved into place whole without replacing: of two concurrent creators one wins.
  auto tmp = WriteTemp(p, data);
  if (!tmp.ok()) return tmp.err();
  Error err;
  if (!MoveFileExW(tmp->c_str(), p.c_str(), MOVEFILE_WRITE_THROUGH)) {
    err = PathError("open", p, GetLastError());
    DeleteFileW(tmp->c_str());
  }
  return err;
}

Error MkdirAll(const std::filesystem::path& p) {
  DWORD attr = GetFileAttributesW(p.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return Error();
    return PathError("mkdir", p, ERROR_DIRECTORY);
  }
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (Error e = MkdirAll(parent)) return e;
  }
  if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return PathError("mkdir", p, GetLastError());
  return Error();
}

Error MakePrivateDir(const std::filesystem::path& p) {
  if (Error e = MkdirAll(p)) return e;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return PathError("token", p, GetLastError());
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD n = 0;
  BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &n);
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!got) return PathError("token", p, code);
  unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) return PathError("sid", p, GetLastError());
  EXPLICIT_ACCESS_W access[2] = {};
  PSID sids[2] = {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, system};
  for (int i = 0; i < 2; ++i) {
    access[i].grfAccessPermissions = GENERIC_ALL;
    access[i].grfAccessMode = SET_ACCESS;
    access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access[i].Trustee.TrusteeType = TRUSTEE_IS_USER;
    access[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (DWORD e = SetEntriesInAclW(2, access, nullptr, &acl); e != ERROR_SUCCESS) return PathError("acl", p, e);
  std::wstring path = p.wstring();
  DWORD e = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                  nullptr);
  LocalFree(acl);
  if (e != ERROR_SUCCESS) return PathError("acl", p, e);
  return Error();
}

Result<std::FILE*> OpenAppend(const std::filesystem::path& p) {
  HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", p, GetLastError());
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return PathError("open", p, ERROR_INVALID_HANDLE);
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    _close(fd);
    return PathError("open", p, ERROR_INVALID_HANDLE);
  }
  return f;
}

Error RemoveFile(const std::filesystem::path& p) {
  if (!DeleteFileW(p.c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return PathError("remove", p, e);
  }
  return Error();
}

}  // namespace zelk::base
