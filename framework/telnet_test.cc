/*
 * Checks the telnet codec in both directions, without a socket: caller bytes are split into plain
 * data and negotiation replies, and door bytes are escaped for sending. One table of inputs drives
 * two parameterized tests, first in a single call and then byte by byte, so the expected results
 * cannot depend on how reads were cut. The remaining tests cover encoding, the round trip,
 * recovery from an unterminated subnegotiation and the opening offers.
 */
#include "framework/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

using namespace telnet;

// Takes ints so that 0 and values above 127 can be listed directly; a plain literal would end at
// the first NUL when converted to std::string.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct DecodeCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string in;
  std::string data;
  std::string replies;
};

const std::vector<DecodeCase>& DecodeCases() {
  static const std::vector<DecodeCase> cases = {
      {"plain", "hello", "hello", ""},
      {"iac_iac_is_ff", B({'a', kIac, kIac, 'b'}), B({'a', 0xFF, 'b'}), ""},
      {"two_escaped_ff", B({kIac, kIac, kIac, kIac}), B({0xFF, 0xFF}), ""},
      {"do_echo_sga_will_sga_accepted", B({kIac, kDo, kOptEcho, kIac, kDo, kOptSga, kIac, kWill, kOptSga, 'x'}),
       "x", ""},
      {"do_other_refused", B({kIac, kDo, 24, 'x'}), "x", B({kIac, kWont, 24})},
      {"do_binary_refused", B({kIac, kDo, kOptBinary}), "", B({kIac, kWont, kOptBinary})},
      {"will_other_refused", B({kIac, kWill, 31}), "", B({kIac, kDont, 31})},
      {"will_echo_refused", B({kIac, kWill, kOptEcho}), "", B({kIac, kDont, kOptEcho})},
      {"dont_wont_unanswered", B({kIac, kDont, kOptEcho, kIac, kWont, kOptSga, kIac, kDont, 24, kIac, kWont, 31}),
       "", ""},
      {"option_ff_refused", B({kIac, kDo, 0xFF, 'z'}), "z", B({kIac, kWont, 0xFF})},
      // A request repeated (a flood) is refused once; the two directions are apart.
      {"do_repeated_refused_once", B({kIac, kDo, 99, kIac, kDo, 99, 'x', kIac, kDo, 99}), "x", B({kIac, kWont, 99})},
      {"will_repeated_refused_once", B({kIac, kWill, 99, kIac, kWill, 99}), "", B({kIac, kDont, 99})},
      {"do_and_will_each_refused", B({kIac, kDo, 99, kIac, kWill, 99, kIac, kDo, 99, kIac, kWill, 99}), "",
       B({kIac, kWont, 99, kIac, kDont, 99})},
      {"subnegotiation_swallowed", B({'a', kIac, kSb, 31, 0, 80, 0, 24, kIac, kSe, 'b'}), "ab", ""},
      {"subnegotiation_with_escaped_ff", B({kIac, kSb, 24, kIac, kIac, 1, kIac, kSe, 'y'}), "y", ""},
      {"subnegotiation_with_cr_and_will", B({kIac, kSb, 24, '\r', kWill, 1, kIac, kSe}), "", ""},
      {"other_commands_swallowed",
       B({kIac, 241, 'a', kIac, 242, kIac, 243, kIac, 244, kIac, 245, kIac, 246, kIac, 247, kIac, 248, kIac, 249,
          kIac, kSe, 'b'}),
       "ab", ""},
      {"cr_nul", B({'a', '\r', 0, 'b'}), "a\rb", ""},
      {"cr_lf", "a\r\nb", "a\rb", ""},
      {"lone_cr", "a\rb", "a\rb", ""},
      {"cr_cr_lf", "\r\r\n", "\r\r", ""},
      {"trailing_cr", "a\r", "a\r", ""},
      {"lf_alone_kept", "a\nb", "a\nb", ""},
      {"nul_alone_kept", B({'a', 0, 'b'}), B({'a', 0, 'b'}), ""},
      {"cr_then_iac_iac", B({'\r', kIac, kIac}), B({'\r', 0xFF}), ""},
  };
  return cases;
}

class TelnetDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecodeTest, WholeInput) {
  const DecodeCase& c = GetParam();
  // A fresh codec per case, because refusals are remembered: a second DO 99 on the same codec gets
  // no reply.
  TelnetCodec codec;
  std::string data, replies;
  codec.DecodeInput(c.in, &data, &replies);
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(replies, c.replies);
}

// Reads deliver arbitrary pieces: the same bytes one at a time must decode alike.
TEST_P(TelnetDecodeTest, OneByteAtATime) {
  const DecodeCase& c = GetParam();
  TelnetCodec codec;
  std::string data, replies;
  // Both outputs accumulate across calls, while the codec carries the unfinished state. For
  // "a\r\nb" the CR comes out at once and the LF is dropped one call later, giving "a\rb".
  for (char ch : c.in) codec.DecodeInput(std::string_view(&ch, 1), &data, &replies);
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetDecodeTest, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.name; });

TEST(TelnetCodecTest, EncodeDoublesOnlyIac) {
  EXPECT_EQ(TelnetCodec::EncodeOutput(B({'a', 0xFF, 'b', 0xFF})), B({'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF}));
  // 0xFE has a telnet meaning only after 0xFF, so alone it passes unchanged, as do NUL, CR and LF.
  EXPECT_EQ(TelnetCodec::EncodeOutput(B({0, 0xFE, '\r', '\n'})), B({0, 0xFE, '\r', '\n'}));
}

TEST(TelnetCodecTest, EveryByteButCrSurvivesEncodeThenDecode) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // CR is left out because decoding drops a LF or NUL right after it: "\r\n" is encoded
    // unchanged but comes back as "\r".
    if (b != '\r') all.push_back(static_cast<char>(b));
  }
  TelnetCodec codec;
  std::string data, replies;
  codec.DecodeInput(TelnetCodec::EncodeOutput(all), &data, &replies);
  EXPECT_EQ(data, all);
  EXPECT_EQ(replies, "");
}

TEST(TelnetCodecTest, RunawaySubnegotiationIsDroppedAndDecoderResyncs) {
  TelnetCodec codec;
  std::string data, replies;
  codec.DecodeInput(B({kIac, kSb, 24}), &data, &replies);
  codec.DecodeInput(std::string(TelnetCodec::kMaxSubnegotiation + 100, 'z'), &data, &replies);
  // How much of the overlong run comes through as data is left open; replies are kept, so a stray
  // answer to it would still fail the test.
  data.clear();
  codec.DecodeInput(B({'o', 'k', kIac, kIac, kIac, kDo, 24}), &data, &replies);
  EXPECT_EQ(data, B({'o', 'k', 0xFF}));
  EXPECT_EQ(replies, B({kIac, kWont, 24}));
}

TEST(TelnetCodecTest, GreetingOffersEchoAndSga) {
  // A caller's DO for either option then needs no answer, as the accepted case in the table shows.
  EXPECT_EQ(TelnetCodec::Greeting(), B({kIac, kWill, kOptEcho, kIac, kWill, kOptSga}));
}

}  // namespace
}  // namespace kx
