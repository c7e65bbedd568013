#include "provider/identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/base64.h"

namespace zelk::provider {

using base::NewError;
using base::Result;

namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

constexpr long kValidBefore = 60L * 60;            // seconds before now, for clocks a little behind
constexpr long kValidFor = 365L * 24 * 60 * 60;  // seconds after now

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool addExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool randomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // a positive number
  std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

Result<TLSIdentity> NewSelfSignedIdentity() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return NewError("server identity: cannot generate a key");
  X509Ptr cert(X509_new());
  if (!cert) return NewError("server identity: out of memory");
  X509* x = cert.get();
  X509_NAME* name = X509_get_subject_name(x);
  bool ok = X509_set_version(x, X509_VERSION_3) == 1 && randomSerial(x) &&
            X509_gmtime_adj(X509_getm_notBefore(x), -kValidBefore) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), kValidFor) != nullptr && X509_set_pubkey(x, key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(x, name) == 1 && addExt(x, NID_basic_constraints, "critical,CA:FALSE") &&
            addExt(x, NID_key_usage, "critical,digitalSignature") && addExt(x, NID_ext_key_usage, "serverAuth") &&
            addExt(x, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
            addExt(x, NID_subject_key_identifier, "hash") && X509_sign(x, key.get(), EVP_sha256()) > 0;
  if (!ok) return NewError("server identity: cannot build the certificate");

  BioPtr certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), x) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return NewError("server identity: cannot write PEM");
  }
  return TLSIdentity{bioText(certBio.get()), bioText(keyBio.get())};
}

Result<std::string> CertificatePin(std::string_view certPEM) {
  BioPtr bio(BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return NewError("certificate pin: not a PEM certificate");
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (n <= 0) return NewError("certificate pin: cannot encode the public key");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = EVP_Digest(der, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  if (ok != 1) return NewError("certificate pin: cannot hash the public key");
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace zelk::provider
