#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

// Published test vectors: stored applied stores and journals hold these
// digests, so a new run must compute exactly the same ones.
TEST(Sha256Test, MatchesTheStandardVectors) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigestHex(Sha256Of(c.bytes)), c.hex) << c.bytes.size() << " bytes";
}

TEST(Sha256Test, PiecesDigestAsTheWholeAndFinalStartsAfresh) {
  const std::string whole = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 h;
  for (size_t at = 0; at < whole.size(); at += 7) h.Update(std::string_view(whole).substr(at, 7));
  h.Update("");
  EXPECT_EQ(h.Final(), Sha256Of(whole));
  h.Update("abc");
  EXPECT_EQ(DigestHex(h.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace kx
