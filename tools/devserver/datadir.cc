#include "devserver/datadir.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "base/fsutil.h"
#include "base/json.h"

namespace zelk::devserver {

namespace fs = std::filesystem;
using base::NewError;

namespace {

constexpr char kDefaultTerms[] =
    "Terms of service of the development support server\n\n"
    "1. A technician of the support provider may connect to this computer only while you allow it, "
    "and you can end the session at any time.\n"
    "2. During a session the technician can chat with you, run commands, copy files to and from this "
    "computer, read its system information and, when you allow it, see and control the screen.\n"
    "3. Do not share passwords in the chat.\n\n"
    "This text comes from terms.json in the dev server's data folder; change its version to make "
    "agents ask again.";
constexpr char kDefaultTermsVersion[] = "dev-1";

bool certExpired(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return true;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  return !cert || X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0;
}

}  // namespace

base::Result<fs::path> DefaultDataDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return base::PathFromUTF8(xdg) / "zelk-devserver";
  const char* home = std::getenv("HOME");
  if (home && *home) return base::PathFromUTF8(home) / ".config" / "zelk-devserver";
  return NewError("no data folder: set HOME or pass -data");
}

base::Error PrepareDataDir(const fs::path& dir) { return base::MkdirAll(dir); }

base::Result<provider::TLSIdentity> LoadOrCreateIdentity(const fs::path& dir, bool* created) {
  *created = false;
  auto cert = base::ReadFile(dir / "server.crt");
  auto key = base::ReadFile(dir / "server.key");
  if (cert && key && !certExpired(*cert)) return provider::TLSIdentity{*cert, *key};
  if ((!cert && !base::Is(cert.err(), base::ErrNotExist)) || (!key && !base::Is(key.err(), base::ErrNotExist))) {
    return cert ? key.err() : cert.err();
  }
  auto id = provider::NewSelfSignedIdentity();
  if (!id) return id.err();
  if (base::Error err = base::WriteFileAtomic(dir / "server.key", id->KeyPEM)) return err;
  if (base::Error err = base::WriteFileAtomic(dir / "server.crt", id->CertPEM)) return err;
  *created = true;
  return *id;
}

base::Error WritePin(const fs::path& dir, const std::string& pin) {
  return base::WriteFileAtomic(dir / "pin", pin + "\n");
}

base::Result<Terms> LoadOrCreateTerms(const fs::path& dir) {
  fs::path file = dir / "terms.json";
  auto text = base::ReadFile(file);
  if (!text) {
    if (!base::Is(text.err(), base::ErrNotExist)) return text.err();
    Terms t{kDefaultTerms, kDefaultTermsVersion};
    if (base::Error err = base::WriteFileAtomic(file, base::json::EncodeIndented(t) + "\n")) return err;
    return t;
  }
  Terms t;
  if (base::Error err = base::json::Decode(*text, t)) return base::Wrap(err, "terms.json");
  if (t.Text.empty() || t.Version.empty()) return NewError("terms.json: text and version are both needed");
  return t;
}

}  // namespace zelk::devserver
