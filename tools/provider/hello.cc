#include "provider/hello.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>

#include "base/base64.h"
#include "proto/signing.h"
#include "provider/messages.h"

namespace zelk::provider {

using base::NewError;

namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Short session numbers, unique within this process.
std::atomic<uint32_t> nextShort{1};

}  // namespace

base::Error VerifyHello(const proto::Hello& hello) {
  auto pub = base::Base64Decode(hello.PublicKey);
  if (!pub || pub->size() != proto::kPublicKeySize) return NewError("public key is not a Base64 Ed25519 key");
  auto sig = base::Base64Decode(hello.Signature);
  if (!sig || sig->size() != proto::kSignatureSize) return NewError("signature is not 64 bytes of Base64");

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(*pub), pub->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return NewError("public key is not a valid Ed25519 key");
  }
  std::string message = proto::HelloSigningBytes(hello);
  if (EVP_DigestVerify(ctx.get(), bytes(*sig), sig->size(), bytes(message), message.size()) != 1) {
    return NewError("signature does not verify");
  }
  return {};
}

std::string NewSessionID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // Uniqueness is all a test server needs; fall back to the short-number counter.
    return "s" + std::to_string(nextShort.fetch_add(1));
  }
  // Version 4 UUID form, as the provider's session ids are.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

proto::Envelope DefaultHelloAnswer(const proto::Hello& hello) {
  proto::HelloOK ok;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(hello.PublicKey.data(), hello.PublicKey.size(), digest, &len, EVP_sha256(), nullptr) == 1) {
    ok.DeviceID = "dev-" + hex(digest, 8);
  }
  if (!hello.ResumeSID.empty()) {
    ok.SessionID = hello.ResumeSID;
  } else if (!hello.Code.empty()) {
    ok.SessionID = NewSessionID();
  }
  if (!ok.SessionID.empty()) ok.Short = nextShort.fetch_add(1);
  return Msg(proto::kTypeHelloOK, ok.SessionID, ok);
}

}  // namespace zelk::provider
