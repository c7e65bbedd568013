#include "app/clipboard_option.h"

#include "base/fsutil.h"
#include "base/json.h"

namespace zelk::app {

namespace {

struct clipboardSetting {
  bool Share = true;
  static constexpr auto Fields() { return std::tuple{base::json::Field("share", &clipboardSetting::Share)}; }
};

std::filesystem::path settingFile(const std::string& dir) { return base::PathFromUTF8(dir) / "clipboard.json"; }

}  // namespace

bool loadShareClipboard(const std::string& dir) {
  if (dir.empty()) return true;
  auto text = base::ReadFile(settingFile(dir));
  clipboardSetting s;
  if (!text.ok() || base::json::Decode(*text, s)) return true;
  return s.Share;
}

void addShareClipboard(ui::UI& u, const std::string& dir, const std::shared_ptr<client::Client>& c) {
  bool on = loadShareClipboard(dir);
  c->SetClipboardSharing(on);
  std::weak_ptr<client::Client> weak = c;
  u.AddOption(kShareClipboard, on, [dir, weak](bool want) -> base::Error {
    if (!dir.empty()) {
      clipboardSetting s;
      s.Share = want;
      if (base::Error err = base::WriteFileAtomic(settingFile(dir), base::json::Encode(s))) return err;
    }
    if (auto c = weak.lock()) c->SetClipboardSharing(want);
    return {};
  });
}

}  // namespace zelk::app
