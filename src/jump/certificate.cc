#include "jump/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "base/fsutil.h"
#include "jump/config.h"
#include "proto/signing.h"

namespace zelk::jump {

const base::Error ErrBadCertificate = base::NewError("bad device certificate");
const base::Error ErrCertificateKey =
    base::NewError("device certificate does not match this computer's key; reinstall");

namespace {

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
void freeBytes(unsigned char* p) { OPENSSL_free(p); }
void freeChars(char* p) { OPENSSL_free(p); }

// The text of OpenSSL's latest error on this thread, for parse failures.
std::string sslError(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

}  // namespace

base::Result<client::ClientCertificate> checkCertificate(std::string_view pem, const std::string& key) {
  if (key.size() != proto::kPrivateKeySize) return base::NewError("device key must be 64 bytes");
  std::unique_ptr<BIO, Free<BIO, BIO_free_all>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return base::NewError("out of memory");

  // The first PEM block, whatever its type.
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long len = 0;
  int found = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &len);
  std::unique_ptr<char, Free<char, freeChars>> name(rawName), header(rawHeader);
  std::unique_ptr<unsigned char, Free<unsigned char, freeBytes>> data(rawData);
  ERR_clear_error();
  if (found != 1 || !data) return ErrBadCertificate;

  const unsigned char* p = data.get();
  std::unique_ptr<X509, Free<X509, X509_free>> cert(d2i_X509(nullptr, &p, len));
  if (!cert || p != data.get() + len) return base::NewError(sslError("x509: malformed certificate"));

  EVP_PKEY* pub = X509_get0_pubkey(cert.get());  // owned by the certificate
  unsigned char raw[proto::kPublicKeySize];
  size_t rawLen = sizeof raw;
  bool matches = pub && EVP_PKEY_get_base_id(pub) == EVP_PKEY_ED25519 &&
                 EVP_PKEY_get_raw_public_key(pub, raw, &rawLen) == 1 && rawLen == sizeof raw &&
                 std::string_view(reinterpret_cast<const char*>(raw), rawLen) ==
                     std::string_view(key).substr(proto::kSeedSize);
  ERR_clear_error();
  if (!matches) return ErrCertificateKey;

  // The checked block alone, so nothing after it reaches the TLS configuration.
  std::unique_ptr<BIO, Free<BIO, BIO_free_all>> out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) return base::NewError(sslError("device certificate"));
  char* text = nullptr;
  long n = BIO_get_mem_data(out.get(), &text);
  return client::ClientCertificate{std::string(text, static_cast<size_t>(n)), key};
}

base::Result<client::ClientCertificate> Certificate(const std::string& dir, const std::string& key) {
  auto text = base::ReadFile(base::PathFromUTF8(dir) / kCertFile);
  if (!text.ok()) return text.err();
  return checkCertificate(*text, key);
}

}  // namespace zelk::jump
