#include "files/upload.h"

#include "base/fsutil.h"
#include "files/path.h"
#include "files/upload_temps.h"

namespace zelk::files {

namespace {

const char kExists[] = "file exists (set overwrite to replace it)";

// The temporary file at path is gone (removed, or renamed to the destination).
void gone(const std::string& path) {
  if (UploadTemps* t = CurrentUploadTemps()) t->Removed(path);
}

}  // namespace

base::Result<std::unique_ptr<Upload>> StartUpload(std::string_view dest, int64_t size, bool overwrite) {
  if (!native::IsAbs(dest)) return base::NewError("path must be absolute");
  std::string clean = native::Clean(dest);
  if (size < 0) return base::NewError("invalid size");
  std::string dir = native::Dir(clean);
  auto dir_kind = StatKind(dir);
  if (!dir_kind.ok() || *dir_kind != Kind::kDir) return base::NewError("destination directory does not exist");
  if (auto kind = StatKind(clean); kind.ok()) {
    if (*kind == Kind::kDir) return base::NewError("destination is a directory");
    if (*kind != Kind::kMissing && !overwrite) return base::NewError(kExists);
  }
  auto tmp = File::CreateTemp(dir, kUploadPrefix);
  if (!tmp.ok()) return base::NewError(friendly(tmp.err()));
  if (UploadTemps* t = CurrentUploadTemps()) t->Added((*tmp)->Path());
  return std::unique_ptr<Upload>(new Upload(std::move(clean), size, overwrite, std::move(*tmp)));
}

Upload::~Upload() { Abort(); }

base::Error Upload::Write(uint32_t index, std::string_view data) {
  base::Error err;
  if (!tmp_) {
    err = base::NewError("upload already ended");
  } else if (index != next_) {
    err = base::NewError("out-of-order chunk " + std::to_string(index) + " (want " + std::to_string(next_) + ")");
  } else if (written_ + static_cast<int64_t>(data.size()) > Size) {
    err = base::NewError("received more data than announced");
  } else {
    err = w_.Write(data);
  }
  if (err) {
    Abort();
    return err;
  }
  written_ += static_cast<int64_t>(data.size());
  next_++;
  return base::Error();
}

base::Result<std::string> Upload::Finish() {
  if (!tmp_) return base::NewError("upload already ended");
  std::string tmp_path = tmp_->Path();
  auto sha = w_.Finish();
  base::Error err = sha.ok() ? base::Error() : sha.err();
  // A replaced file keeps its permissions.
  if (override_ && !err) err = tmp_->TakeModeOf(Dest);
  if (!err) err = tmp_->Sync();
  if (base::Error close_err = tmp_->Close(); !err) err = close_err;
  tmp_.reset();
  if (err) {
    (void)Remove(tmp_path);
    gone(tmp_path);
    return err;
  }
  // One rename: the destination is either the old file or the new one, never
  // missing, and without overwrite an existing file is never replaced.
  err = override_ ? RenameReplace(tmp_path, Dest) : RenameNoReplace(tmp_path, Dest);
  if (err) (void)Remove(tmp_path);
  gone(tmp_path);
  if (err) {
    if (base::Is(err, base::ErrExist)) return base::NewError(kExists);
    return base::NewError(friendly(err));
  }
  return *sha;
}

void Upload::Abort() {
  if (!tmp_) return;
  std::string path = tmp_->Path();
  w_.Abort();
  (void)tmp_->Close();
  tmp_.reset();
  (void)Remove(path);
  gone(path);
}

}  // namespace zelk::files
