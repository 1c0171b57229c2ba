// SHA-256 digests (through libcrypto) for telling batches, packets and
// messages apart by their bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// A SHA-256 digest.
using Digest = std::array<unsigned char, 32>;

// A digest gathered piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // Adds bytes to the digest.
  void Update(std::string_view bytes);
  // The digest of every byte added; the object then starts afresh.
  Digest Final();

 private:
  void* ctx_;  // SHA256_CTX
};

// The digest of the bytes.
Digest Sha256Of(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string DigestHex(const Digest& d);

}  // namespace kx
