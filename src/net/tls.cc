#include "net/tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>

#include "base/base64.h"
#include "net/tls_internal.h"

namespace zelk::net {

const base::Error ErrNoPins = base::NewError("no server certificate pins configured");
const base::Error ErrNoServerCert = base::NewError("server presented no certificate");
const base::Error ErrKeyNotPinned = base::NewError("server certificate does not match pinned key; refusing to connect");
const base::Error ErrServerCertUnusable =
    base::NewError("pinned server certificate is expired or not a server certificate");

namespace detail {

struct TLSState {
  std::set<std::string> pins;
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
};

}  // namespace detail

namespace {

using detail::TLSState;

constexpr long kExpiryGraceSeconds = 24 * 60 * 60;

// Extended key usages with a meaning of their own; others do not count as a list.
constexpr std::array<const char*, 14> kRecognisedEKU = {
    "2.5.29.37.0",             // any purpose
    "1.3.6.1.5.5.7.3.1",       // server authentication
    "1.3.6.1.5.5.7.3.2",       // client authentication
    "1.3.6.1.5.5.7.3.3",       // code signing
    "1.3.6.1.5.5.7.3.4",       // e-mail protection
    "1.3.6.1.5.5.7.3.5",       // IPsec end system
    "1.3.6.1.5.5.7.3.6",       // IPsec tunnel
    "1.3.6.1.5.5.7.3.7",       // IPsec user
    "1.3.6.1.5.5.7.3.8",       // time stamping
    "1.3.6.1.5.5.7.3.9",       // OCSP signing
    "1.3.6.1.4.1.311.10.3.3",  // Microsoft server gated crypto
    "2.16.840.1.113730.4.1",   // Netscape server gated crypto
    "1.3.6.1.4.1.311.2.1.22",  // Microsoft commercial code signing
    "1.3.6.1.4.1.311.61.1.1",  // Microsoft kernel code signing
};

struct EKUList {
  bool malformed = false;
  bool recognised = false;  // at least one recognised usage
  bool server = false;      // server authentication or any purpose
};

EKUList readEKU(X509* cert) {
  EKUList out;
  int crit = -1;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
  if (eku == nullptr) {
    out.malformed = crit != -1;  // -1: no such extension; otherwise present but unreadable or repeated
    return out;
  }
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); i++) {
    char oid[80];
    if (OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku, i), 1) <= 0) continue;
    std::string_view s(oid);
    for (const char* known : kRecognisedEKU) {
      if (s == known) out.recognised = true;
    }
    if (s == kRecognisedEKU[0] || s == kRecognisedEKU[1]) out.server = true;
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

std::string pinOf(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (n <= 0) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_Digest(der, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return "";
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

const base::Error* verifyLeaf(X509* leaf, const std::set<std::string>& pins) {
  if (leaf == nullptr) return &ErrNoServerCert;
  std::string pin = pinOf(leaf);
  if (pin.empty() || pins.count(pin) == 0) return &ErrKeyNotPinned;
  // Usable until one day after not-after; not-before plays no part.
  if (ASN1_TIME_cmp_time_t(X509_get0_notAfter(leaf), std::time(nullptr) - kExpiryGraceSeconds) < 0)
    return &ErrServerCertUnusable;
  EKUList eku = readEKU(leaf);
  if (eku.malformed || (eku.recognised && !eku.server)) return &ErrServerCertUnusable;
  return nullptr;
}

// Per connection: the pin state (owned through a heap shared_ptr, freed with the
// connection) and the pin check's failure, if any (a pointer to one of the errors above).
void freeState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<const TLSState>*>(ptr);
}
int stateIndex() {
  static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeState);
  return idx;
}
int failureIndex() {
  static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Replaces chain verification: only the first certificate counts.
int verifyPinned(X509_STORE_CTX* sctx, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<std::shared_ptr<const TLSState>*>(SSL_get_ex_data(ssl, stateIndex())) : nullptr;
  const base::Error* failure = state ? verifyLeaf(X509_STORE_CTX_get0_cert(sctx), (*state)->pins) : &ErrKeyNotPinned;
  if (failure == nullptr) return 1;
  if (ssl) SSL_set_ex_data(ssl, failureIndex(), const_cast<base::Error*>(failure));
  X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

std::shared_ptr<X509> parseCertificate(std::string_view text) {
  X509* x = nullptr;
  if (text.substr(0, 10) == "-----BEGIN") {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio != nullptr) x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  } else {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    x = d2i_X509(nullptr, &p, static_cast<long>(text.size()));
  }
  return std::shared_ptr<X509>(x, X509_free);
}

}  // namespace

const std::set<std::string>& TLSClientConfig::Pins() const { return s_->pins; }

bool TLSClientConfig::HasClientCert() const { return s_->cert != nullptr; }

base::Error TLSClientConfig::SetClientCert(std::string_view certificate, std::string_view key) {
  auto cert = parseCertificate(certificate);
  if (!cert) return base::NewError("bad client certificate");
  if (key.size() != 32 && key.size() != 64) return base::NewError("client key must be an Ed25519 private key");
  std::shared_ptr<EVP_PKEY> pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                              reinterpret_cast<const unsigned char*>(key.data()), 32),
                                 EVP_PKEY_free);
  if (!pkey) return base::NewError("client key must be an Ed25519 private key");
  if (key.size() == 64) {
    unsigned char pub[32];
    size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(pkey.get(), pub, &len) != 1 || len != 32 ||
        std::string_view(reinterpret_cast<const char*>(pub), 32) != key.substr(32))
      return base::NewError("client key must be an Ed25519 private key");
  }
  if (X509_check_private_key(cert.get(), pkey.get()) != 1)
    return base::NewError("client certificate does not match its key");
  auto next = std::make_shared<TLSState>(*s_);
  next->cert = std::move(cert);
  next->key = std::move(pkey);
  s_ = std::move(next);
  return {};
}

base::Result<TLSClientConfig> TLSConfig(const std::vector<std::string>& pins) {
  if (pins.empty()) return ErrNoPins;
  auto s = std::make_shared<TLSState>();
  s->pins.insert(pins.begin(), pins.end());
  return TLSClientConfig(std::move(s));
}

bool hasServerAuth(X509* cert) { return readEKU(cert).server; }

base::Result<std::string> CertificatePin(std::string_view certificate) {
  auto cert = parseCertificate(certificate);
  if (!cert) return base::NewError("bad certificate");
  std::string pin = pinOf(cert.get());
  if (pin.empty()) return base::NewError("bad certificate");
  return pin;
}

namespace detail {

struct TLSAccess {
  static const std::shared_ptr<const TLSState>& State(const TLSClientConfig& cfg) { return cfg.s_; }
};

base::Result<SSL*> NewPinnedSSL(const TLSClientConfig& cfg, const std::string& sniHost) {
  const auto& state = TLSAccess::State(cfg);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return base::NewError("tls: cannot create a context");
  // TLS 1.3 at least; no maximum, cipher list or application protocols of our own.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), verifyPinned, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  if (state->cert) {
    if (SSL_CTX_use_certificate(ctx.get(), state->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), state->key.get()) != 1)
      return base::NewError("tls: cannot use the client certificate");
  }
  SSL* ssl = SSL_new(ctx.get());
  if (ssl == nullptr) return base::NewError("tls: cannot create a connection");
  SSL_set_ex_data(ssl, stateIndex(), new std::shared_ptr<const TLSState>(state));
  if (!sniHost.empty() && SSL_set_tlsext_host_name(ssl, sniHost.c_str()) != 1) {
    SSL_free(ssl);
    return base::NewError("tls: bad server name");
  }
  return ssl;
}

base::Error HandshakeError(SSL* ssl, const std::string& libraryText) {
  if (auto* failure = static_cast<const base::Error*>(SSL_get_ex_data(ssl, failureIndex()))) return *failure;
  return base::NewError("tls handshake: " + libraryText);
}

base::Error CheckHandshake(SSL* ssl) {
  if (SSL_get0_peer_certificate(ssl) == nullptr) return ErrNoServerCert;
  return {};
}

}  // namespace detail

}  // namespace zelk::net
