#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "app/console.h"
#include "base/wide.h"

namespace zelk::app {

namespace {

bool attached = false;  // main thread only

bool redirected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A stream's text onto the console as UTF-16, so any letter shows whatever the console's code
// page. (The C library cannot reopen a GUI program's standard streams: they have no file.)
class consoleBuf : public std::streambuf {
 public:
  explicit consoleBuf(HANDLE h) : h_(h) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) sync();
    return n;
  }
  int sync() override {
    if (pending_.empty() || !attached) return 0;
    std::wstring w = base::Widen(pending_);
    pending_.clear();
    DWORD done = 0;
    WriteConsoleW(h_, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    return 0;
  }

 private:
  HANDLE h_;
  std::string pending_;
};

void toConsole(std::ostream& stream) {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // Never freed: the stream may still be written to while the program's statics go.
  stream.rdbuf(new consoleBuf(h));
}

}  // namespace

void attachParentConsole() {
  bool out = redirected(STD_OUTPUT_HANDLE), err = redirected(STD_ERROR_HANDLE);
  if (out && err) return;
  // Access denied: this process has a console already (Wine gives a GUI child its parent's).
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  attached = true;
  if (!out) toConsole(std::cout);
  if (!err) toConsole(std::cerr);
}

void releaseConsole() {
  if (!attached) return;
  std::cout.flush();
  std::cerr.flush();
  attached = false;  // what is written later is dropped, as before
  FreeConsole();
}

}  // namespace zelk::app
