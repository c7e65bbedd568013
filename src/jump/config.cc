#include "jump/config.h"

#include "base/fsutil.h"

namespace zelk::jump {

const base::Error ErrIncomplete = base::NewError("incomplete enrollment; reinstall");

base::Error save(const std::string& dir, const Config& c) {
  return base::WriteFileAtomic(base::PathFromUTF8(dir) / kConfigFile, base::json::EncodeIndented(c));
}

base::Result<Config> Load(const std::string& dir) {
  auto text = base::ReadFile(base::PathFromUTF8(dir) / kConfigFile);
  if (!text.ok()) return text.err();
  Config c;
  if (base::Error err = base::json::Decode(*text, c)) return err;
  if (c.DeviceID.empty() || c.JumpURL.empty() || c.JumpPins.empty()) return ErrIncomplete;
  return c;
}

}  // namespace zelk::jump
