#include "files/file.h"

#include "base/fsutil.h"

namespace zelk::files {

const base::Error ErrPermission = base::NewError("permission denied");

std::string friendly(const base::Error& err) {
  if (base::Is(err, base::ErrNotExist)) return "no such file or directory";
  if (base::Is(err, ErrPermission)) return "permission denied";
  return err.Text();
}

}  // namespace zelk::files
