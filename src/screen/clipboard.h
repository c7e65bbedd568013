// The user's clipboard, for the text a control session shares both ways: one
// interface, one factory, one backend per platform (clipboard_x11.cc,
// clipboard_win.cc).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace zelk::screen {

class Clipboard {
 public:
  // Another program put text on the clipboard: the text (UTF-8) and its size in
  // bytes, which is larger than the text when the text was too long to take.
  using OnCopy = std::function<void(const std::string& text, size_t size)>;

  virtual ~Clipboard() = default;
  // Puts UTF-8 text on the clipboard for every program. Not told to OnCopy.
  virtual base::Error Set(const std::string& text) = 0;
  // Stops watching; safe twice.
  virtual void Close() = 0;
};

// Watches the clipboard from now on; on_copy runs on a thread of the
// clipboard's own and gets texts of at most max bytes (longer ones only with
// their size).
base::Result<std::unique_ptr<Clipboard>> NewClipboard(Clipboard::OnCopy on_copy, size_t max);

}  // namespace zelk::screen
