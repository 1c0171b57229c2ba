#include "framework/spy_input.h"

#include <cstdio>

namespace kx {
namespace {

// The shell key: over the socket it would hand a shell to whoever holds the socket.
constexpr char kF5Scan = 0x3F;

bool Refused(const std::string& key) { return key.size() == 2 && key[0] == '\0' && key[1] == kF5Scan; }

}  // namespace

void SpyInput::Feed(std::string_view bytes) {
  if (detach_) return;
  const size_t at = bytes.find(kSpyDetachKey);
  decoder_.Feed(bytes.substr(0, at));
  Collect();
  if (at != std::string_view::npos) {
    detach_ = true;
    decoder_.Reset();  // a half-sent sequence before it is no key
  }
}

void SpyInput::SettleEscape() {
  decoder_.FlushEscape();
  Collect();
}

void SpyInput::Collect() {
  while (decoder_.HasKey()) {
    std::string key = decoder_.NextKey();
    if (key.empty()) continue;
    (Refused(key) ? refused_ : keys_).push_back(std::move(key));
  }
}

std::string SpyInput::NextKey() {
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::deque<std::string> SpyInput::TakeRefused() {
  std::deque<std::string> out;
  out.swap(refused_);
  return out;
}

void SpyInput::Reset() {
  decoder_.Reset();
  keys_.clear();
  refused_.clear();
  detach_ = false;
}

std::string KeyName(std::string_view key) {
  if (key.size() == 2 && key[0] == '\0') {
    const auto scan = static_cast<unsigned char>(key[1]);
    if (scan >= 0x3B && scan <= 0x44) return "F" + std::to_string(scan - 0x3B + 1);
    struct Named { unsigned char scan; const char* name; };
    static constexpr Named kNames[] = {
        {0x48, "Up"},     {0x50, "Down"},  {0x4B, "Left"},   {0x4D, "Right"}, {0x47, "Home"},
        {0x4F, "End"},    {0x49, "PgUp"},  {0x51, "PgDn"},   {0x52, "Ins"},   {0x53, "Del"},
        {0x2D, "Alt-X"},  {0x31, "Alt-N"}, {0x85, "F11"},    {0x86, "F12"},
    };
    for (const Named& n : kNames)
      if (n.scan == scan) return n.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "scan 0x%02X", scan);
    return buf;
  }
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    if (c >= 0x20 && c < 0x7F) return std::string("'") + key[0] + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
  }
  return "key of " + std::to_string(key.size()) + " bytes";
}

}  // namespace kx
