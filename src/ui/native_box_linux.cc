#include <cstdio>

#include "base/log.h"
#include "ui/native_box.h"

namespace zelk::ui {

int nativeBox(const std::string& title, const std::string& message, unsigned style) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  base::DefaultLogger().Info("message box", {{"title", title}, {"text", message}, {"style", style}});
  return 0;
}

}  // namespace zelk::ui
