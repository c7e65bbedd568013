// Receiving a file: chunks are written straight to a temporary file beside the
// destination, which replaces (or becomes) the destination in one rename once
// every announced byte has arrived. The disk writes run on a thread of the
// upload's own, so the socket is read while the disk works.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "files/file.h"
#include "files/writer.h"

namespace zelk::files {

inline constexpr std::string_view kUploadPrefix = ".zelk-upload-";

class Upload {
 public:
  // Removes the temporary file of an upload that never finished.
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  const std::string Dest;  // cleaned destination path
  const int64_t Size;      // bytes announced

  // Appends chunk index's data. Chunks arrive in order without gaps and never
  // beyond Size; a failure aborts the upload (its temporary file is removed).
  // A failed disk write is reported by the next Write or by Finish.
  base::Error Write(uint32_t index, std::string_view data);
  bool Complete() const { return written_ == Size; }
  // Flushes the temporary file and moves it to Dest; gives the lower-case hex
  // SHA-256 of all bytes written. With overwrite a file at Dest is replaced in
  // the same step; without it an existing Dest is never touched. On failure
  // the temporary file is removed and Dest stays as it was.
  base::Result<std::string> Finish();
  // Closes and removes the temporary file. Harmless when already done.
  void Abort();

  // The temporary file, while the upload is unfinished (empty afterwards).
  std::string TempPath() const { return tmp_ ? tmp_->Path() : std::string(); }

 private:
  friend base::Result<std::unique_ptr<Upload>> StartUpload(std::string_view, int64_t, bool);
  Upload(std::string dest, int64_t size, bool overwrite, std::unique_ptr<File> tmp)
      : Dest(std::move(dest)), Size(size), override_(overwrite), tmp_(std::move(tmp)), w_(*tmp_) {}

  bool override_;
  std::unique_ptr<File> tmp_;
  Writer w_;  // declared after tmp_: it stops before the file is released
  int64_t written_ = 0;
  uint32_t next_ = 0;
};

// Checks the request and creates the temporary file. Fails with "path must be
// absolute", "invalid size", "destination directory does not exist",
// "destination is a directory", "file exists (set overwrite to replace it)",
// or the friendly text of a failure to create the temporary file.
base::Result<std::unique_ptr<Upload>> StartUpload(std::string_view dest, int64_t size, bool overwrite);

}  // namespace zelk::files
