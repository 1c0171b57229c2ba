#include "framework/telnet.h"

namespace kx {

using namespace telnet;

std::string TelnetCodec::EncodeOutput(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  for (char ch : data) {
    out += ch;
    if (static_cast<unsigned char>(ch) == kIac) out += ch;
  }
  return out;
}

std::string TelnetCodec::Greeting() {
  return std::string{static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kOptEcho),
                     static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kOptSga)};
}

void TelnetCodec::DataByte(unsigned char c, std::string* data) {
  if (c == kIac) {
    state_ = State::kIac;
    return;
  }
  data->push_back(static_cast<char>(c));
  state_ = c == '\r' ? State::kCr : State::kData;
}

void TelnetCodec::CommandByte(unsigned char c) {
  switch (c) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = c;
      state_ = State::kOption;
      break;
    case kSb:
      sb_length_ = 0;
      state_ = State::kSb;
      break;
    default:  // NOP, GA, AYT, BRK, IP, AO, EL, EC, DM, a stray SE: nothing to do
      state_ = State::kData;
      break;
  }
}

void TelnetCodec::OptionByte(unsigned char opt, std::string* replies) {
  // We offer ECHO and SGA and accept the caller's SGA; everything else is
  // refused, once: the option stays off, so asking again changes nothing and
  // gets no answer (a caller who floods requests and reads nothing cannot
  // make the replies pile up). Refusals (WONT/DONT) are never answered, so
  // two ends following these rules cannot ping-pong.
  unsigned char answer = 0;
  if (verb_ == kDo && opt != kOptEcho && opt != kOptSga && !refused_do_.test(opt)) {
    answer = kWont;
    refused_do_.set(opt);
  }
  if (verb_ == kWill && opt != kOptSga && !refused_will_.test(opt)) {
    answer = kDont;
    refused_will_.set(opt);
  }
  if (answer != 0) {
    replies->push_back(static_cast<char>(kIac));
    replies->push_back(static_cast<char>(answer));
    replies->push_back(static_cast<char>(opt));
  }
  state_ = State::kData;
}

void TelnetCodec::DecodeInput(std::string_view in, std::string* data, std::string* replies) {
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        DataByte(c, data);
        break;
      case State::kCr:
        if (c == 0 || c == '\n') {
          state_ = State::kData;  // the CR already went out as the line end
        } else {
          DataByte(c, data);
        }
        break;
      case State::kIac:
        if (c == kIac) {
          data->push_back(static_cast<char>(kIac));
          state_ = State::kData;
        } else {
          CommandByte(c);
        }
        break;
      case State::kOption:
        OptionByte(c, replies);
        break;
      case State::kSb:
        if (c == kIac) {
          state_ = State::kSbIac;
        } else if (++sb_length_ > kMaxSubnegotiation) {
          state_ = State::kData;  // runaway: give the caller its keys back
        }
        break;
      case State::kSbIac:
        if (c == kSe) {
          state_ = State::kData;
        } else if (c == kIac) {
          state_ = ++sb_length_ > kMaxSubnegotiation ? State::kData : State::kSb;
        } else {
          CommandByte(c);  // unterminated sub-negotiation: take this as a new command
        }
        break;
    }
  }
}

}  // namespace kx
