// The telnet layer of a socket caller: escapes our output, strips the caller's
// option negotiation from its input and answers it so that no loop can start.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Telnet command and option bytes used by the codec.
namespace telnet {
inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kOptBinary = 0;
inline constexpr unsigned char kOptEcho = 1;
inline constexpr unsigned char kOptSga = 3;
}  // namespace telnet

// Telnet encoder/decoder; the decoder's state carries across calls, so a
// sequence split between two reads decodes as if it came whole.
class TelnetCodec {
 public:
  // Longest sub-negotiation swallowed; past it the decoder drops it and goes back to data.
  static constexpr size_t kMaxSubnegotiation = 1024;

  // The bytes to send for `data`: every 0xFF doubled.
  static std::string EncodeOutput(std::string_view data);
  // Appends the caller's data bytes in `in` to *data and the answers to its
  // negotiation (to be sent at once) to *replies. CR NUL and CR LF become CR.
  // Each option is refused once per direction, so however many requests a
  // caller sends, the replies of a whole call stay under 1.5 KiB.
  void DecodeInput(std::string_view in, std::string* data, std::string* replies);
  // What the door announces when it takes a socket: IAC WILL ECHO, IAC WILL SGA.
  static std::string Greeting();

 private:
  enum class State { kData, kCr, kIac, kOption, kSb, kSbIac };
  void DataByte(unsigned char c, std::string* data);
  void CommandByte(unsigned char c);
  void OptionByte(unsigned char opt, std::string* replies);

  State state_ = State::kData;
  unsigned char verb_ = 0;   // WILL/WONT/DO/DONT awaiting its option byte
  size_t sb_length_ = 0;     // bytes swallowed in the current sub-negotiation
  std::bitset<256> refused_do_, refused_will_;  // options already refused (WONT / DONT sent)
};

}  // namespace kx
