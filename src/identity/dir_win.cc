#include "base/env.h"
#include "identity/identity.h"

namespace zelk::identity {

base::Result<std::string> Dir() {
  auto appdata = base::Getenv("APPDATA");
  if (!appdata || appdata->empty()) return base::NewError("%AppData% is not defined");
  return *appdata + "\\zelk";
}

}  // namespace zelk::identity
