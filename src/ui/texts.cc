#include "ui/texts.h"

#include "base/utf8.h"
#include "proto/messages.h"

namespace zelk::ui {

std::string orgOrProvider(const std::string& org) { return org.empty() ? "your support provider" : org; }

std::string IntakeIntro(const std::string& org) {
  return "Tell " + orgOrProvider(org) +
         " who you are and what you need. A technician will connect to help you as soon as one is free.";
}

std::string ConsentText(const proto::SessionRequest& r) {
  return r.TechName + " from " + orgOrProvider(r.OrgName) +
         " is asking to connect to this computer.\n\n"
         "If you allow it, they will be able to:\n"
         "  - run commands on this computer\n"
         "  - copy files to and from this computer\n"
         "  - chat with you\n"
         "  - see system information (hardware, disks, network)\n"
         "  - view your screen, and control the mouse and keyboard if they switch to control\n"
         "    (you are always told when this starts, and can stop it at any time)\n\n"
         "You can end the session at any time from the Remote Support icon in the taskbar notification area.\n\n"
         "Allow this session?";
}

std::string trimSpace(std::string_view text) { return std::string(base::TrimSpace(text)); }

std::string scriptText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    out.push_back(c);
  }
  return out;
}

CodeCheck ValidCode(std::string_view text) {
  std::string rest;
  for (char c : trimSpace(text)) {
    if (c != ' ' && c != '-') rest.push_back(c);
  }
  if (rest.size() != 6) return {};
  for (char c : rest) {
    if (c < '0' || c > '9') return {};
  }
  return {rest, true};
}

}  // namespace zelk::ui
