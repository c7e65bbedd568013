// Where the temporary files of uploads are told as they come and go, so that a
// record of them can outlive a process killed before it removed its own.
#pragma once

#include <string>
#include <string_view>

namespace zelk::files {

class UploadTemps {
 public:
  virtual ~UploadTemps() = default;
  virtual void Added(const std::string& path) = 0;
  virtual void Removed(const std::string& path) = 0;
};

// Set at most once, at start, before any upload begins; it must live as long
// as the process. Until then nothing is told.
void SetUploadTemps(UploadTemps* t);
UploadTemps* CurrentUploadTemps();

// Whether a file name is exactly one StartUpload makes for its temporary file.
bool IsUploadTempName(std::string_view name);

}  // namespace zelk::files
