#include "desktop/desktop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/fsutil.h"

namespace zelk::desktop {

std::string CRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // its LF follows
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

base::Result<std::string> Save(const std::string& name, const std::string& text) {
  auto dir = EnsureDir();
  if (!dir.ok()) return dir.err();
  std::string base = name;
  std::replace(base.begin(), base.end(), '\\', '/');
  // Only the last element: a name never reaches outside the Desktop. A name
  // that ends in a separator names a folder, not a file: its last element is empty.
  base = base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") return base::NewError("bad file name");

  std::string path = base::PathToUTF8(base::PathFromUTF8(*dir) / base::PathFromUTF8(base));
  std::string data = CRLF(text);
  std::ofstream f(base::PathFromUTF8(path), std::ios::binary | std::ios::trunc);
  if (!f) return base::NewError("open " + path + ": " + std::strerror(errno));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) return base::NewError("write " + path + ": " + std::strerror(errno));
  return path;
}

}  // namespace zelk::desktop
