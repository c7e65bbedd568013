#include "buildinfo/buildinfo.h"

#include "buildinfo/settings.h"

namespace zelk::buildinfo {

std::string_view ProductVersion() { return ZELK_SETTING_PRODUCT_VERSION; }
std::string_view ServerURL() { return ZELK_SETTING_SERVER_URL; }
std::vector<std::string> PinList() { return SplitPins(ZELK_SETTING_PINS); }
std::string_view OrgName() { return ZELK_SETTING_ORG_NAME; }
std::string_view InstallCodePrefix() { return ZELK_SETTING_INSTALL_CODE_PREFIX; }
bool DevBuild() { return ZELK_SETTING_DEV_BUILD; }

std::vector<std::string> SplitPins(std::string_view text) {
  std::vector<std::string> pins;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && is_space(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_space(part.back())) part.remove_suffix(1);
    if (!part.empty()) pins.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pins;
}

}  // namespace zelk::buildinfo
