// Running SHA-256 with a lower-case hexadecimal result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zelk::files {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(std::string_view data);
  // The digest of everything so far; the hash must not be updated afterwards.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::files
