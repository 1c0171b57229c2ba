// Fuzzes the telnet decoder: random caller bytes fed in random pieces must
// decode as if they came whole, keep the answers bounded, and the encoder's
// output must decode back to the data it was made from.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t cut_seed = in.ConsumeIntegral<uint32_t>();
  std::string bytes = in.ConsumeRemainingBytesAsString();

  kx::TelnetCodec whole;
  std::string whole_data, whole_replies;
  whole.DecodeInput(bytes, &whole_data, &whole_replies);
  if (whole_data.size() > bytes.size()) abort();
  // Each negotiation (at least three bytes) is answered with at most three.
  if (whole_replies.size() > bytes.size() + 3) abort();

  kx::TelnetCodec pieces;
  std::string piece_data, piece_replies;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = 1 + cut_seed % 7;
    cut_seed = cut_seed * 1103515245u + 12345u;
    pieces.DecodeInput(std::string_view(bytes).substr(at, n), &piece_data, &piece_replies);
    at += n;
  }
  if (piece_data != whole_data || piece_replies != whole_replies) abort();

  // Data without CR (which decodes as a line end) survives the round trip.
  std::string plain;
  for (char c : bytes)
    if (c != '\r') plain += c;
  kx::TelnetCodec round;
  std::string back, replies;
  round.DecodeInput(kx::TelnetCodec::EncodeOutput(plain), &back, &replies);
  if (back != plain || !replies.empty()) abort();
  return 0;
}
