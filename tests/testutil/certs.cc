#include "testutil/certs.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zelk::testutil {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

Key wrap(EVP_PKEY* p) {
  check(p != nullptr, "key generation");
  return Key{std::shared_ptr<EVP_PKEY>(p, EVP_PKEY_free)};
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

std::string Key::PEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_PrivateKey(bio, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bioText(bio);
}

std::string Key::Pin() const {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(pkey.get(), &der);
  check(n > 0, "public key DER");
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(der, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  unsigned char out[64];
  int m = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(m));
}

std::string Key::Ed25519Private() const {
  unsigned char seed[32], pub[32];
  size_t sl = 32, pl = 32;
  check(EVP_PKEY_get_raw_private_key(pkey.get(), seed, &sl) == 1 &&
            EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pl) == 1,
        "Ed25519 raw key");
  return std::string(reinterpret_cast<char*>(seed), 32) + std::string(reinterpret_cast<char*>(pub), 32);
}

Key NewECKey() { return wrap(EVP_EC_gen("P-256")); }

Key NewEd25519Key() { return wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

std::string Cert::PEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, x509.get()) == 1, "certificate PEM");
  return bioText(bio);
}

std::string Cert::DER() const {
  unsigned char* der = nullptr;
  int n = i2d_X509(x509.get(), &der);
  check(n > 0, "certificate DER");
  std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return s;
}

Cert IssueCert(const CertOptions& opts, const Key& subject, const Cert* issuer, const Key& signer) {
  static long serial = 1;
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(opts.NotBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(opts.NotAfter.count()));
  X509_set_pubkey(x, subject.pkey.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(opts.CommonName.c_str()), -1, -1, 0);
  X509* issuerX = issuer ? issuer->x509.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerX));

  addExt(x, issuerX, NID_basic_constraints, opts.CA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExt(x, issuerX, NID_key_usage, opts.CA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  addExt(x, issuerX, NID_subject_key_identifier, "hash");
  if (!opts.DNSNames.empty()) {
    std::string san;
    for (const auto& d : opts.DNSNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    addExt(x, issuerX, NID_subject_alt_name, san);
  }
  if (opts.ExtKeyUsage) {
    std::string eku;
    for (const auto& u : *opts.ExtKeyUsage) eku += (eku.empty() ? "" : ",") + u;
    addExt(x, issuerX, NID_ext_key_usage, eku);
  }
  const EVP_MD* md = EVP_PKEY_get_id(signer.pkey.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  check(X509_sign(x, signer.pkey.get(), md) > 0, "signing");
  return Cert{cert};
}

Identity NewServerIdentity(const CertOptions& opts) {
  Key k = NewECKey();
  return Identity{k, IssueCert(opts, k, nullptr, k)};
}

}  // namespace zelk::testutil
