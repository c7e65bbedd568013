#include <cstdlib>
#include <filesystem>

#include "base/fsutil.h"
#include "resume/entry_probe.h"

namespace zelk::resume {

std::optional<std::string> RestartEntry() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (!xdg) return std::nullopt;
  auto text = base::ReadFile(std::filesystem::path(xdg) / "autostart" / "zelk-resume.desktop");
  if (!text.ok()) return std::nullopt;
  return *text;
}

}  // namespace zelk::resume
