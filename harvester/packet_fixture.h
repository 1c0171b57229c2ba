// Test fixtures: FTS-0001 packets built byte by byte, for the packet reader's
// unit tests and the harvester's end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/export.h"

namespace kx::fixture {

// The four strings of one packed message.
struct Message {
  std::string to = "KESTRIX";
  std::string from = "KESTRIX";
  std::string subject = "FIXED";
  std::string text;
  uint16_t type = 2;
};

// A 58-byte packet header from 1:2/3 to 1:2/4, packet type 2.
inline std::string PacketHeader() {
  std::string h(58, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  put16(0, 3);   // origin node
  put16(2, 4);   // destination node
  put16(4, 2024);
  put16(18, 2);  // packet type
  put16(20, 2);  // origin net
  put16(22, 2);  // destination net
  return h;
}

// One packed message: the 34-byte block, then the four NUL-ended strings.
inline std::string MessageBytes(const Message& m) {
  std::string b(34, '\0');
  b[0] = static_cast<char>(m.type & 0xFF);
  b[1] = static_cast<char>(m.type >> 8);
  std::string_view date = "01 Jan 24  12:00:00";
  b.replace(14, date.size(), date);
  for (const std::string* s : {&m.to, &m.from, &m.subject, &m.text}) {
    b += *s;
    b += '\0';
  }
  return b;
}

// A whole packet: header, messages, and the zero type word when `terminated`.
inline std::string PacketBytes(const std::vector<Message>& messages, bool terminated = true) {
  std::string p = PacketHeader();
  for (const Message& m : messages) p += MessageBytes(m);
  if (terminated) p += std::string(2, '\0');
  return p;
}

// Lines joined with a separator after each.
inline std::string Joined(const std::vector<std::string>& lines, std::string_view sep) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += sep;
  }
  return s;
}

// The sample sighting used across the tests, fitted to its fields.
inline SightingRecord SampleSighting() {
  SightingRecord r{"SAUCER", "01/20/92", "HUNTSVILLE", "AL", "2:03AM", "CE3", "2", "BUZZING", "5 MINUTES",
                   "BRIGHT ORANGE LIGHT OVER THE RIVER"};
  return FittedSighting(r);
}

// A record message body as a poster sends it: kludge, the export lines,
// tear line and origin line, CR separated.
inline std::string EchoBody(const std::vector<std::string>& export_lines) {
  return "\x01MSGID: 1:2/3 12345678\r" + Joined(export_lines, "\r") +
         "--- KXPOSTER\r * Origin: Test Board (1:2/3)\r";
}

}  // namespace kx::fixture
