#include <pwd.h>
#include <unistd.h>

#include "base/env.h"
#include "identity/identity.h"

namespace zelk::identity {

// $APPDATA/zelk when APPDATA is set (as on Windows), else the XDG configuration folder.
base::Result<std::string> Dir() {
  if (auto appdata = base::Getenv("APPDATA"); appdata && !appdata->empty()) return *appdata + "/zelk";
  if (auto xdg = base::Getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg + "/zelk";
  std::string home;
  if (auto h = base::Getenv("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return base::NewError("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config/zelk";
}

}  // namespace zelk::identity
