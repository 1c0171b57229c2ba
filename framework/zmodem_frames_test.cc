/*
 * Feeds byte strings through ZmodemFrames and compares the keys that come out. Sample frames are
 * built once as constants and joined with typed keys in a table, while a second test calls Settle
 * in the middle of a frame.
 */
#include "framework/zmodem_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

using namespace std::string_literals;

// The keys left of bytes fed one at a time, with Settle after the last.
std::string Keys(const std::string& bytes) {
  ZmodemFrames f;
  std::string keys;
  for (char c : bytes) keys += f.Take(static_cast<unsigned char>(c));
  return keys + f.Settle();
}

// The literal is split after \x18 because "B" is a hex digit and would otherwise be read as part
// of the escape.
const std::string kZrinit = "**\x18" "B0100000023be50\r\x8a\x11"s;   // a receiver's ready header
const std::string kZrqinit = "**\x18" "B00000000000000\r\n"s;        // a sender's request, no XON
const std::string kAbort = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08"s;
// The pair \x18\x4d counts once, giving the seven bytes 01 4d 00 00 00 12 34. The s suffix keeps
// the zero bytes, which would end a plain C string.
const std::string kBinary16 = "*\x18" "A\x01\x18\x4d\x00\x00\x00\x12\x34"s;  // one byte escaped
const std::string kBinary32 = "*\x18" "C\x0a\x00\x00\x00\x00\x01\x02\x03\x04"s;

TEST(ZmodemFramesTest, FramesAreDroppedWholeAndTheKeysAroundThemKept) {
  struct Case {
    const char* name;
    std::string bytes, keys;
  } cases[] = {
      {"a receiver's header", "1" + kZrinit + "2", "12"},
      {"a sender's header without XON", kZrqinit + "Q", "Q"},
      {"a cancel run and its backspaces", "A" + kAbort + "B", "AB"},
      {"binary headers, an escaped byte in one", kBinary16 + "x" + kBinary32 + "y", "xy"},
      {"frames back to back", kZrinit + kZrinit + kAbort + kZrqinit + "\r", "\r"},
      {"typed stars", "* ** ***x", "* ** ***x"},
      {"stars before a frame", "***" + kZrinit, "***"},
      {"a lone Ctrl-X", "\x18q"s, "q"},
      {"a header broken off by a key", "**\x18" "B01z"s, "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.bytes), c.keys) << c.name;
}

TEST(ZmodemFramesTest, AFrameSplitAcrossReadsStaysAFrame) {
  ZmodemFrames f;
  std::string keys;
  // Nine bytes are two stars, ZDLE, "B" and five digits, so Settle runs with nine digits still to
  // come.
  for (char c : kZrinit.substr(0, 9)) keys += f.Take(static_cast<unsigned char>(c));
  keys += f.Settle();  // nothing more has come yet
  for (char c : kZrinit.substr(9) + "5") keys += f.Take(static_cast<unsigned char>(c));
  EXPECT_EQ(keys, "5");
}

}  // namespace
}  // namespace kx
