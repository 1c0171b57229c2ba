/*
 * Checks the decoder from outside: bytes go in through Feed and the queued keys are compared as
 * whole lists, so a missing, extra or misplaced key fails. One table covers complete input; the
 * other tests cover input cut between calls, an ESC that nothing follows, and very long sequences.
 */
#include "framework/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// Builds the expected extended key from a count and a character, since a literal starting with NUL
// would convert to an empty string.
std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Empties the queue but leaves a half-read sequence in place, so a test can drain between two
// feeds.
std::vector<std::string> Drain(KeyDecoder& d) {
  std::vector<std::string> keys;
  while (d.HasKey()) keys.push_back(d.NextKey());
  return keys;
}

// Uses a fresh decoder each time, so no state carries over from one case to the next. Input that
// ends in the middle of a sequence gives no key for it.
std::vector<std::string> Decode(const std::string& in) {
  KeyDecoder d;
  d.Feed(in);
  return Drain(d);
}

TEST(KeyDecoderTest, Sequences) {
  struct Case { std::string in; std::vector<std::string> keys; };
  const Case cases[] = {
      {"a", {"a"}},
      {"Hi", {"H", "i"}},
      {"\x1b[A", {Ext(0x48)}},
      {"\x1bOA", {Ext(0x48)}},
      {"\x1b[B", {Ext(0x50)}},
      {"\x1b[C", {Ext(0x4D)}},
      {"\x1b[D", {Ext(0x4B)}},
      {"\x1bOD", {Ext(0x4B)}},
      {"\x1b[H", {Ext(0x47)}},
      {"\x1b[1~", {Ext(0x47)}},
      {"\x1b[7~", {Ext(0x47)}},
      {"\x1bOH", {Ext(0x47)}},
      {"\x1b[F", {Ext(0x4F)}},
      {"\x1b[4~", {Ext(0x4F)}},
      {"\x1b[8~", {Ext(0x4F)}},
      {"\x1bOF", {Ext(0x4F)}},
      {"\x1b[2~", {Ext(0x52)}},
      {"\x1b[3~", {Ext(0x53)}},
      {"\x1b[5~", {Ext(0x49)}},
      {"\x1b[6~", {Ext(0x51)}},
      {"\x1bOP", {Ext(0x3B)}},
      {"\x1bOS", {Ext(0x3E)}},
      {"\x1b[11~", {Ext(0x3B)}},
      {"\x1b[14~", {Ext(0x3E)}},
      {"\x1b[[A", {Ext(0x3B)}},
      {"\x1b[[E", {Ext(0x3F)}},
      {"\x1b[15~", {Ext(0x3F)}},
      {"\x1b[17~", {Ext(0x40)}},
      {"\x1b[18~", {Ext(0x41)}},
      {"\x1b[19~", {Ext(0x42)}},
      {"\x1b[20~", {Ext(0x43)}},
      {"\x1b[21~", {Ext(0x44)}},
      {"\x1b[1;5A", {Ext(0x48)}},
      {"\x1b[1;2D", {Ext(0x4B)}},
      {"\x1b[3;5~", {Ext(0x53)}},
      {"\x1b[15;2~", {Ext(0x3F)}},
      {"\x1bO5P", {Ext(0x3B)}},
      {"\x1bx", {Ext(0x2D)}},
      {"\x1bX", {Ext(0x2D)}},
      {"\x1bn", {Ext(0x31)}},
      {"\x1bq", {Ext(0x10)}},
      {"\x1bp", {Ext(0x19)}},
      {"\x1b" "a", {Ext(0x1E)}},
      {"\x1bl", {Ext(0x26)}},
      {"\x1bz", {Ext(0x2C)}},
      {"\x1bm", {Ext(0x32)}},
      {"\x7f", {"\x08"}},
      {"\x08", {"\x08"}},
      {"\r", {"\r"}},
      {"\n", {"\r"}},
      {"\r\n", {"\r"}},
      {std::string("\r\0", 2), {"\r"}},
      {"\r\r", {"\r", "\r"}},
      {"\n\n", {"\r", "\r"}},
      {"\x1b\x1b[A", {"\x1b", Ext(0x48)}},
      {"\x1b" "1", {"\x1b", "1"}},
      {"\x1b\r", {"\x1b", "\r"}},
      // Unknown sequences vanish whole.
      {"\x1b[99~x", {"x"}},
      {"\x1b[?1;2cx", {"x"}},
      {"\x1b[<0;10;20Mx", {"x"}},
      {"\x1b[200~x", {"x"}},
      {"\x1b[1;5Zx", {"x"}},
      {"\x1bOZx", {"x"}},
      {"\x1b[[Zx", {"x"}},
      // A sequence broken off by a control leaves the control.
      {"\x1b[1\r", {"\r"}},
      // UTF-8 text arrives as CP437 where the character has a code.
      {"\xc3\xa9", {"\x82"}},
      {"\xe2\x96\x88", {"\xdb"}},
      {"\xe2\x82\xac", {}},
      {"\xa9z", {"z"}},
      {"\xc3z", {"z"}},
  };
  for (const Case& c : cases) {
    // The input is printed in escaped form, as raw control bytes would garble the failure message.
    EXPECT_EQ(Decode(c.in), c.keys) << testing::PrintToString(c.in);
  }
}

TEST(KeyDecoderTest, SplitFeedsGiveTheSameKeys) {
  const std::string in = "a\x1b[1;5A\x1b[15~\x1bOP\r\n\x1b[[B\xc3\xa9\x1bxz";
  const std::vector<std::string> want = Decode(in);
  // The nine keys are a, Up, F5, F1, Enter, F2, the accented e, Alt-X and z. Fixing the count
  // guards against comparing two equally wrong results.
  ASSERT_EQ(want.size(), 9u);
  // Every cut point is tried, including those between CR and LF, inside the two-byte character and
  // right after an ESC, where the state must survive the call.
  for (size_t cut = 1; cut < in.size(); ++cut) {
    KeyDecoder d;
    d.Feed(in.substr(0, cut));
    // Draining before the second feed shows that completing a sequence does not depend on earlier
    // keys still being queued.
    std::vector<std::string> got = Drain(d);
    d.Feed(in.substr(cut));
    for (std::string& k : Drain(d)) got.push_back(k);
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
}

TEST(KeyDecoderTest, PendingEscapeSettlesOnFlush) {
  struct Case { std::string in; std::vector<std::string> keys; };
  const Case cases[] = {
      {"\x1b", {"\x1b"}},
      {"\x1b[", {"\x1b"}},
      {"\x1b[1;5", {"\x1b"}},
      {"\x1b[[", {"\x1b"}},
      {"\x1bO", {Ext(0x18)}},  // ESC O alone is Alt-O
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.Feed(c.in);
    EXPECT_TRUE(d.PendingEscape()) << testing::PrintToString(c.in);
    // No key may appear before the flush, since the next byte could still complete a sequence.
    EXPECT_FALSE(d.HasKey());
    d.FlushEscape();
    EXPECT_FALSE(d.PendingEscape());
    EXPECT_EQ(Drain(d), c.keys) << testing::PrintToString(c.in);
    // The decoder is back in plain text.
    d.Feed("[A");
    // The same two bytes would have finished a cursor sequence had the ESC still been pending.
    EXPECT_EQ(Drain(d), (std::vector<std::string>{"[", "A"}));
  }
  KeyDecoder d;
  d.Feed("a");
  EXPECT_FALSE(d.PendingEscape());
  // With no ESC pending the flush must do nothing, neither adding a key nor losing the queued one.
  d.FlushEscape();
  EXPECT_EQ(Drain(d), (std::vector<std::string>{"a"}));
  EXPECT_EQ(d.NextKey(), "");
}

TEST(KeyDecoderTest, CrThenLfAcrossFeedsIsOneEnter) {
  KeyDecoder d;
  d.Feed("\r");
  // The CR must be remembered even though the call that brought it has ended.
  d.Feed("\n");
  EXPECT_EQ(Drain(d), (std::vector<std::string>{"\r"}));
}

TEST(KeyDecoderTest, LongSequenceIsDroppedWhole) {
  std::string in = "\x1b[";
  // This makes 30000 bytes of parameters, far past the decoder's cap on the count. The first one,
  // 99, belongs to no key, so only the text after the tilde is left.
  for (int i = 0; i < 10000; ++i) in += "99;";
  in += "~ok";
  EXPECT_EQ(Decode(in), (std::vector<std::string>{"o", "k"}));
}

}  // namespace
}  // namespace kx
