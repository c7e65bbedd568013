// Clipboard text shared during a control session: open only while a screen
// session in control mode is current and the user has "Share clipboard" on;
// each transfer told to the user by its size and direction, never its content.
#include "client/client.h"

namespace zelk::client {

namespace {

constexpr char kSharingOff[] = "clipboard sharing is off";

std::string tooLong(size_t size) {
  return "the clipboard text is too long (" + std::to_string(size) + " bytes; at most " +
         std::to_string(proto::kMaxClipboardText) + ")";
}

}  // namespace

void Client::SetClipboardSharing(bool on) {
  {
    std::lock_guard lk(mu);
    clipboard.on = on;
  }
  log().Info("clipboard sharing", {{"on", on}});
  updateClipboard();
}

void Client::updateClipboard() {
  std::unique_lock lk(mu);
  if (clipboard.updating) return;  // that thread looks again before it lets go
  clipboard.updating = true;
  for (;;) {
    const bool want = clipboard.on && !clipboard.ended && screen.current && screen.current->Mode() == "control";
    if (want == static_cast<bool>(clipboard.clip)) break;
    std::shared_ptr<screen::Clipboard> old = std::move(clipboard.clip);
    lk.unlock();
    std::shared_ptr<screen::Clipboard> made;
    if (old) {
      old->Close();
      log().Info("clipboard sharing stopped");
    } else {
      std::weak_ptr<Client> weak = weak_from_this();
      auto opened = NewClipboard(
          [weak](const std::string& text, size_t size) {
            if (auto c = weak.lock()) c->copied(text, size);
          },
          proto::kMaxClipboardText);
      if (opened.ok()) {
        made = std::move(*opened);
        log().Info("clipboard sharing started");
      } else {
        log().Warn("clipboard unavailable", {{"err", opened.err()}});
      }
    }
    lk.lock();
    clipboard.lastSet.clear();
    if (!old && !made) break;  // it cannot open: tried again with the next change
    clipboard.clip = std::move(made);
  }
  clipboard.updating = false;
}

void Client::onClipboard(const proto::Clipboard& m) {
  std::shared_ptr<screen::Clipboard> clip;
  {
    std::lock_guard lk(mu);
    clip = clipboard.clip;
  }
  proto::Clipboard answer;
  if (!clip) {
    answer.Error = kSharingOff;
  } else if (m.Text.size() > proto::kMaxClipboardText) {
    answer.Error = tooLong(m.Text.size());
  } else if (m.Text.empty()) {
    return;
  } else if (base::Error err = clip->Set(m.Text)) {
    answer.Error = "could not put the text on the clipboard: " + err.Text();
  } else {
    {
      std::lock_guard lk(mu);
      clipboard.lastSet = m.Text;
    }
    log().Info("clipboard set by the technician", {{"bytes", m.Text.size()}});
    if (activity_) activity_->Clipboard(true, m.Text);
    return;
  }
  log().Warn("clipboard text refused", {{"err", base::LogText(answer.Error)}});
  (void)send(base::Background(), proto::kTypeClipboard, 0, answer);
}

void Client::copied(const std::string& text, size_t size) {
  {
    std::lock_guard lk(mu);
    if (!clipboard.clip) return;  // closed meanwhile
    // Another program pasting our own text back onto the clipboard is no news either.
    if (size == text.size() && text == clipboard.lastSet) return;
  }
  proto::Clipboard m;
  if (size > proto::kMaxClipboardText) {
    m.Error = "the user's clipboard text is too long to send (" + std::to_string(size) + " bytes; at most " +
              std::to_string(proto::kMaxClipboardText) + ")";
  } else if (text.empty()) {
    return;
  } else {
    m.Text = text;
  }
  if (base::Error err = send(base::Background(), proto::kTypeClipboard, 0, m)) {
    log().Warn("clipboard text not sent", {{"err", err}});
    return;
  }
  log().Info("clipboard sent to the technician", {{"bytes", size}});
  if (!m.Text.empty() && activity_) activity_->Clipboard(false, m.Text);
}

}  // namespace zelk::client
