#include "proto/signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <memory>

#include "base/base64.h"

namespace zelk::proto {

using base::NewError;
using base::Result;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Pkey KeyFromSeed(std::string_view seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size()));
}

Result<std::string> Expand(std::string_view seed) {
  if (seed.size() != kSeedSize) return NewError("ed25519: seed must be 32 bytes");
  Pkey key = KeyFromSeed(seed);
  if (!key) return NewError("ed25519: cannot load seed");
  std::string priv(seed);
  priv.resize(kPrivateKeySize);
  size_t n = kPublicKeySize;
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(priv.data()) + kSeedSize, &n) != 1 ||
      n != kPublicKeySize) {
    OPENSSL_cleanse(priv.data(), priv.size());
    return NewError("ed25519: cannot derive public key");
  }
  return priv;
}

base::Error CheckPrivateKey(std::string_view private_key) {
  if (private_key.size() != kPrivateKeySize) return NewError("ed25519: private key must be 64 bytes");
  return {};
}

}  // namespace

std::string itoa(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string HelloSigningBytes(const Hello& h) {
  std::string b = "zelk-hello-v1|";
  b += h.Hostname;
  b += '|';
  b += h.OS;
  b += '|';
  b += h.Code;
  b += '|';
  b += h.ResumeSID;
  b += '|';
  b += itoa(h.Timestamp);
  if (!h.TermsVersion.empty()) {
    b += "|terms|";
    b += h.TermsVersion;
  }
  if (h.Request) {
    b += "|request|";
    b += h.Request->ResumeID;
    b += '|';
    b += h.Request->Name;
    b += '|';
    b += h.Request->Type;
  }
  return b;
}

std::string EnrollSigningBytes(const EnrollRequest& r) {
  std::string b = "zelk-enroll-v1|";
  b += r.Token;
  b += '|';
  b += r.Hostname;
  b += '|';
  b += r.OS;
  b += '|';
  b += r.Unattended ? "unattended" : "attended";
  b += '|';
  b += r.TermsVersion;
  b += '|';
  b += itoa(r.Timestamp);
  return b;
}

Result<std::string> NewPrivateKey() {
  unsigned char seed[kSeedSize];
  if (RAND_priv_bytes(seed, sizeof seed) != 1) return NewError("ed25519: no random bytes for a new key");
  auto key = Expand(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed));
  OPENSSL_cleanse(seed, sizeof seed);
  return key;
}

Result<std::string> PrivateKeyFromSeed(std::string_view seed) { return Expand(seed); }

Result<std::string> Sign(std::string_view private_key, std::string_view message) {
  if (base::Error err = CheckPrivateKey(private_key)) return err;
  // The public half travels beside the signature; a key whose halves disagree
  // would sign for a different key than the one the server is told about.
  auto expanded = Expand(private_key.substr(0, kSeedSize));
  if (!expanded) return expanded.err();
  bool match = CRYPTO_memcmp(expanded->data(), private_key.data(), kPrivateKeySize) == 0;
  OPENSSL_cleanse(expanded->data(), expanded->size());
  if (!match) return NewError("ed25519: public key does not belong to the seed");

  Pkey key = KeyFromSeed(private_key.substr(0, kSeedSize));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return NewError("ed25519: cannot set up signing");
  }
  std::string sig(kSignatureSize, '\0');
  size_t n = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, Bytes(message), message.size()) != 1 ||
      n != kSignatureSize) {
    return NewError("ed25519: signing failed");
  }
  return sig;
}

Result<std::string> PublicKeyBase64(std::string_view private_key) {
  if (base::Error err = CheckPrivateKey(private_key)) return err;
  return base::Base64Encode(private_key.substr(kSeedSize));
}

namespace {

template <class R>
base::Error SignRecord(R& rec, std::string_view private_key, std::string (*bytes)(const R&)) {
  auto pub = PublicKeyBase64(private_key);
  if (!pub) return pub.err();
  rec.PublicKey = std::move(*pub);
  auto sig = Sign(private_key, bytes(rec));
  if (!sig) return sig.err();
  rec.Signature = base::Base64Encode(*sig);
  return {};
}

}  // namespace

base::Error SignHello(Hello& hello, std::string_view private_key) {
  return SignRecord(hello, private_key, &HelloSigningBytes);
}

base::Error SignEnroll(EnrollRequest& request, std::string_view private_key) {
  return SignRecord(request, private_key, &EnrollSigningBytes);
}

}  // namespace zelk::proto
