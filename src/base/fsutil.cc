#include "base/fsutil.h"

namespace zelk::base {

const Error ErrNotExist = NewError("file does not exist");
const Error ErrExist = NewError("file already exists");

std::filesystem::path PathFromUTF8(std::string_view s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string PathToUTF8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace zelk::base
