#include "provider/device_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "base/base64.h"
#include "base/clock.h"

namespace zelk::provider {

namespace {

using base::NewError;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string toPEM(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* p = nullptr;
  long n = BIO_get_mem_data(out.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

X509Ptr fromPEM(std::string_view pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, named cn, signed by signer (itself when issuer is null).
X509Ptr makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* signer, long seconds, bool ca) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  ok = ok && X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), seconds) && X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1;
  X509* self = issuer ? issuer : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(self)) == 1;
  if (ca) {
    ok = ok && addExt(cert.get(), self, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert.get(), self, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExt(cert.get(), self, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert.get(), self, NID_key_usage, "critical,digitalSignature") &&
         addExt(cert.get(), self, NID_ext_key_usage, "clientAuth");
  }
  ok = ok && X509_sign(cert.get(), signer, nullptr) > 0;  // Ed25519 takes no digest
  return ok ? std::move(cert) : nullptr;
}

std::string asn1TimeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return {};
  long long secs = base::DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday)) * 86400LL +
                   tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  return base::FormatRFC3339UTC(std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
}

}  // namespace

struct DeviceCA::State {
  PkeyPtr key;
  X509Ptr cert;
  std::string certPEM;
};

base::Result<DeviceCA> DeviceCA::New() {
  auto s = std::make_shared<State>();
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool ok = kctx && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &raw) == 1;
  EVP_PKEY_CTX_free(kctx);
  if (!ok) return NewError("device CA: cannot make a key");
  s->key.reset(raw);
  s->cert = makeCert(s->key.get(), "zelk test device CA", nullptr, s->key.get(), 10L * 365 * 86400, true);
  if (!s->cert) return NewError("device CA: cannot make its certificate");
  s->certPEM = toPEM(s->cert.get());
  return DeviceCA(std::move(s));
}

base::Result<DeviceCA> DeviceCA::FromPEM(std::string_view certPEM, std::string_view keyPEM) {
  auto s = std::make_shared<State>();
  s->cert = fromPEM(certPEM);
  BioPtr in(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())));
  s->key.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!s->cert || !s->key) return NewError("device CA: cannot read its certificate or key");
  if (EVP_PKEY_get_id(s->key.get()) != EVP_PKEY_ED25519 || X509_check_private_key(s->cert.get(), s->key.get()) != 1) {
    return NewError("device CA: the key does not belong to the certificate");
  }
  s->certPEM = toPEM(s->cert.get());
  return DeviceCA(std::move(s));
}

const std::string& DeviceCA::CertPEM() const { return s_->certPEM; }

std::string DeviceCA::KeyPEM() const {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey(out.get(), s_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* p = nullptr;
  long n = BIO_get_mem_data(out.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

base::Result<std::string> DeviceCA::Issue(std::string_view publicKey, const std::string& deviceID,
                                          std::chrono::hours valid) const {
  PkeyPtr pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  if (!pub) return NewError("not an Ed25519 public key");
  auto cert = makeCert(pub.get(), deviceID, s_->cert.get(), s_->key.get(),
                       static_cast<long>(std::chrono::seconds(valid).count()), false);
  if (!cert) return NewError("device CA: cannot issue a certificate");
  return toPEM(cert.get());
}

base::Result<DeviceIdentity> DeviceCA::Check(std::string_view certPEM) const {
  X509Ptr cert = fromPEM(certPEM);
  if (!cert) return NewError("no certificate");
  if (X509_check_issued(s_->cert.get(), cert.get()) != X509_V_OK || X509_verify(cert.get(), s_->key.get()) != 1)
    return NewError("certificate not issued by the device CA");
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0 ||
      X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
    return NewError("certificate not valid now");
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  unsigned char raw[32];
  size_t n = sizeof raw;
  if (!pub || EVP_PKEY_get_base_id(pub) != EVP_PKEY_ED25519 || EVP_PKEY_get_raw_public_key(pub, raw, &n) != 1)
    return NewError("certificate key is not Ed25519");
  DeviceIdentity id;
  char cn[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  id.DeviceID = cn;
  id.PublicKey = base::Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), n));
  id.NotAfter = asn1TimeText(X509_get0_notAfter(cert.get()));
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)) {
    if (char* hex = BN_bn2hex(bn)) {
      id.Serial = hex;
      OPENSSL_free(hex);
    }
    BN_free(bn);
  }
  return id;
}

}  // namespace zelk::provider
