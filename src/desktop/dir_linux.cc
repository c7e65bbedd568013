#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/fsutil.h"
#include "desktop/desktop.h"
#include "platform/process_env.h"

namespace zelk::desktop {

namespace {

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text: "$HOME/Desktop" or
// "/abs/path", in double quotes; empty when not set there.
std::string desktopEntry(const std::string& text, const std::string& home) {
  std::istringstream in(text);
  std::string line, found;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.compare(b, key.size(), key) != 0) continue;
    std::string v = line.substr(b + key.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == '\\' && i + 1 < v.size()) i++;
      unescaped.push_back(v[i]);
    }
    if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
      found = home + unescaped.substr(5);
    } else if (!unescaped.empty() && unescaped.front() == '/') {
      found = unescaped;
    }
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

}  // namespace

base::Result<std::string> Dir() {
  auto home = platform::UserHomeDir();
  if (!home.ok()) return home.err();
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string config = cfg && cfg[0] == '/' ? std::string(cfg) : *home + "/.config";
  if (auto text = base::ReadFile(base::PathFromUTF8(config + "/user-dirs.dirs")); text.ok()) {
    std::string dir = desktopEntry(*text, *home);
    if (!dir.empty()) return dir;
  }
  return *home + "/Desktop";
}

base::Result<std::string> EnsureDir() {
  auto dir = Dir();
  if (!dir.ok()) return dir.err();
  struct stat st;
  if (::stat(dir->c_str(), &st) == 0) return dir;
  auto home = platform::UserHomeDir();
  if (!home.ok()) return home.err();
  std::string h = *home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (dir->size() <= h.size() + 1 || dir->compare(0, h.size() + 1, h + "/") != 0) {
    return base::NewError("desktop folder " + *dir + " does not exist");
  }
  // Each missing level below the home, as mkdir -p with mode 0755 (not the umask's).
  for (size_t at = h.size() + 1; at != std::string::npos;) {
    size_t slash = dir->find('/', at);
    std::string level = dir->substr(0, slash);
    if (::mkdir(level.c_str(), 0755) == 0) {
      ::chmod(level.c_str(), 0755);
    } else if (errno != EEXIST) {
      return base::NewError("mkdir " + level + ": " + std::strerror(errno));
    }
    at = slash == std::string::npos ? slash : slash + 1;
  }
  return dir;
}

}  // namespace zelk::desktop
