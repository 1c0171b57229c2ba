#include "common/sha256.h"

// The digest functions are called directly: the EVP interface would first
// set up libcrypto's providers and read its configuration file, which costs
// each short-lived program more than the digests it takes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace kx {

Sha256::Sha256() : ctx_(new SHA256_CTX) { SHA256_Init(static_cast<SHA256_CTX*>(ctx_)); }

Sha256::~Sha256() { delete static_cast<SHA256_CTX*>(ctx_); }

void Sha256::Update(std::string_view bytes) {
  if (!bytes.empty()) SHA256_Update(static_cast<SHA256_CTX*>(ctx_), bytes.data(), bytes.size());
}

Digest Sha256::Final() {
  Digest d{};
  SHA256_Final(d.data(), static_cast<SHA256_CTX*>(ctx_));
  SHA256_Init(static_cast<SHA256_CTX*>(ctx_));
  return d;
}

Digest Sha256Of(std::string_view bytes) {
  // On the stack: record identities take one digest per record.
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  Digest d{};
  SHA256_Final(d.data(), &ctx);
  return d;
}

std::string DigestHex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace kx
