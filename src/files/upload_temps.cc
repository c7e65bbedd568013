#include "files/upload_temps.h"

#include <atomic>

#include "files/upload.h"

namespace zelk::files {

namespace {
std::atomic<UploadTemps*> current{nullptr};
}  // namespace

void SetUploadTemps(UploadTemps* t) { current = t; }
UploadTemps* CurrentUploadTemps() { return current; }

bool IsUploadTempName(std::string_view name) {
  if (!name.starts_with(kUploadPrefix)) return false;
  std::string_view digits = name.substr(kUploadPrefix.size());
  // File::CreateTemp adds one 32-bit random number in decimal.
  return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace zelk::files
