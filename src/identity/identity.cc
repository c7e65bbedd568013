#include "identity/identity.h"

#include "base/base64.h"
#include "base/fsutil.h"
#include "proto/signing.h"

namespace zelk::identity {

const base::Error ErrCorruptKey = base::NewError("identity: corrupt agent.key");

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

base::Result<std::string> Parse(std::string_view text) {
  auto seed = base::Base64Decode(TrimSpace(text));
  if (!seed.ok() || seed->size() != 32) return ErrCorruptKey;
  return proto::PrivateKeyFromSeed(*seed);
}

}  // namespace

base::Result<std::string> LoadOrCreate(const std::string& dir) {
  auto folder = base::PathFromUTF8(dir);
  auto path = folder / "agent.key";
  auto text = base::ReadFile(path);
  if (text.ok()) return Parse(*text);
  if (!base::Is(text.err(), base::ErrNotExist)) return text.err();

  if (base::Error e = base::MkdirAll(folder)) return e;
  auto key = proto::NewPrivateKey();
  if (!key.ok()) return key.err();
  std::string content = base::Base64Encode(std::string_view(*key).substr(0, 32)) + "\n";
  base::Error err = base::CreateFileExclusive(path, content);
  if (base::Is(err, base::ErrExist)) {
    // Another first start won the race: everyone uses its key.
    auto theirs = base::ReadFile(path);
    if (!theirs.ok()) return theirs.err();
    return Parse(*theirs);
  }
  if (err) return err;
  return key;
}

}  // namespace zelk::identity
