#include "files/list.h"

#include <algorithm>

#include "base/clock.h"
#include "base/utf8.h"
#include "files/dir.h"
#include "files/file.h"
#include "files/path.h"
#include "platform/process_env.h"

namespace zelk::files {

namespace {

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7) || (r >= 0x391 && r <= 0x3AB && r != 0x3A2) ||
      (r >= 0x410 && r <= 0x42F)) {
    return r + 32;
  }
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0x100 && r <= 0x17F) {
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    bool odd_upper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (odd_upper) return (r % 2 == 1) ? r + 1 : r;
    if (r != 0x138 && r != 0x149 && r != 0x17F) return (r % 2 == 0) ? r + 1 : r;
  }
  return r;
}

}  // namespace

std::string LowerForSort(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    auto [rune, size] = base::DecodeRune(name);
    bool invalid = rune == base::kReplacementChar && size == 1;
    if (invalid) {
      out += name[0];
    } else {
      base::AppendRune(out, LowerRune(rune));
    }
    name.remove_prefix(size);
  }
  return out;
}

proto::FileListResult List(std::string_view path, const base::Context& ctx) {
  proto::FileListResult r;
  r.Sep = std::string(1, native::kSep);
  std::string requested(path);
  if (requested.empty()) {
    auto home = platform::UserHomeDir();
    if (!home.ok()) {
      r.Error = home.err().Text();
      return r;
    }
    requested = *home;
  }
  if (listTop(requested, r)) return r;
  if (!native::IsAbs(requested)) {
    r.Error = "path must be absolute";
    return r;
  }
  r.Path = native::Clean(requested);
  std::string up = parent(r.Path);
  // The parent of a drive or share root is the drive list; the Linux root has none.
  if (up != r.Path) {
    r.Parent = up;
  } else if (r.Path != "/") {
    r.Parent = "/";
  }

  auto names = readDir(r.Path);
  if (!names.ok()) {
    r.Error = friendly(names.err());
    return r;
  }
  // Taken in byte order of the names, so the cut keeps the same entries every time.
  std::sort(names->begin(), names->end(), [](const DirName& a, const DirName& b) { return a.name < b.name; });
  for (const DirName& n : *names) {
    if (r.Entries.size() == kMaxEntries) {
      r.Error = "listing truncated at " + std::to_string(kMaxEntries) + " entries";
      break;
    }
    if (base::Error err = ctx.Err()) {
      r.Error = err.Text();
      r.Entries.clear();
      return r;
    }
    proto::FileEntry e;
    e.Name = n.name;
    e.Path = native::Join(r.Path, n.name);
    e.IsDir = n.is_dir;
    if (auto d = entryDetails(e.Path); d.ok()) {
      e.Size = d->size;
      e.ModTime = base::FormatRFC3339UTC(d->mod_time);
      e.Mode = std::move(d->mode);
      if (d->link_to_dir) e.IsDir = true;
    }
    r.Entries.push_back(std::move(e));
  }
  struct Key {
    bool is_dir;
    std::string lower;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(r.Entries.size());
  for (size_t i = 0; i < r.Entries.size(); i++) keys.push_back({r.Entries[i].IsDir, LowerForSort(r.Entries[i].Name), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.lower < b.lower;
  });
  std::vector<proto::FileEntry> sorted;
  sorted.reserve(keys.size());
  for (const Key& k : keys) sorted.push_back(std::move(r.Entries[k.index]));
  r.Entries = std::move(sorted);
  return r;
}

}  // namespace zelk::files
