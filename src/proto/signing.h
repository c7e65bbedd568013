// The byte strings that the device key signs, and Ed25519 signing itself.
// A private key is 64 bytes: the 32-byte seed followed by the 32-byte public key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "proto/messages.h"

namespace zelk::proto {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;
inline constexpr size_t kSignatureSize = 64;

// Decimal text of n: optional minus sign, no leading zeros, no plus sign.
std::string itoa(int64_t n);

// The bytes a hello's signature covers; fields are used as they are, unescaped.
std::string HelloSigningBytes(const Hello& hello);
// The bytes an enrollment request's signature covers.
std::string EnrollSigningBytes(const EnrollRequest& request);

// A new private key from the operating system's random source.
base::Result<std::string> NewPrivateKey();
// The private key for a 32-byte seed (seed followed by its derived public key).
base::Result<std::string> PrivateKeyFromSeed(std::string_view seed);
// The 64-byte Ed25519 signature of message.
base::Result<std::string> Sign(std::string_view private_key, std::string_view message);
// Standard Base64 (with padding) of the key's public half: 44 characters.
base::Result<std::string> PublicKeyBase64(std::string_view private_key);

// Fill PublicKey and Signature (88 characters of Base64) of a record whose other
// fields, Timestamp included, are already set as they will be sent.
base::Error SignHello(Hello& hello, std::string_view private_key);
base::Error SignEnroll(EnrollRequest& request, std::string_view private_key);

}  // namespace zelk::proto
