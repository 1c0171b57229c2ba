// Hand-made ZIP bundles for the bundle fuzz targets: members with any name
// (paths with "../", absolute paths, control bytes), directories and symbolic
// links, stored uncompressed so that a real unzip unpacks exactly them.
//
// A member list is written as text parts (see SplitParts), each a first line
// "F name" (file), "D name" (directory) or "L name" (link) followed by the
// file's bytes or the link's target. An input that starts with "PK" is taken
// as a whole archive instead, so the fuzzer can also mutate real archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace kx::fuzz {

// One archive member.
struct ZipMember {
  char kind = 'F';  // 'F' file, 'D' directory, 'L' symbolic link
  std::string name;
  std::string bytes;  // file contents or link target
};

// The CRC-32 of the bytes (the ZIP polynomial).
inline uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored (uncompressed) ZIP archive of the members, with Unix modes.
inline std::string ZipArchive(const std::vector<ZipMember>& members) {
  std::string out, central;
  for (const ZipMember& m : members) {
    std::string name = m.name;
    std::string bytes = m.kind == 'D' ? "" : m.bytes;
    if (m.kind == 'D' && (name.empty() || name.back() != '/')) name += '/';
    uint32_t mode = m.kind == 'D' ? 040755 : m.kind == 'L' ? 0120777 : 0100644;
    uint32_t crc = Crc32(bytes);
    uint32_t offset = static_cast<uint32_t>(out.size());
    PutLe(out, 0x04034b50, 4);
    PutLe(out, 10, 2);     // version needed
    PutLe(out, 0, 2);      // flags
    PutLe(out, 0, 2);      // stored
    PutLe(out, 0, 2);      // time
    PutLe(out, 0x21, 2);   // date: 1 January 1980
    PutLe(out, crc, 4);
    PutLe(out, static_cast<uint32_t>(bytes.size()), 4);
    PutLe(out, static_cast<uint32_t>(bytes.size()), 4);
    PutLe(out, static_cast<uint32_t>(name.size()), 2);
    PutLe(out, 0, 2);
    out += name;
    out += bytes;
    PutLe(central, 0x02014b50, 4);
    PutLe(central, (3u << 8) | 20u, 2);  // made by Unix
    PutLe(central, 10, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0x21, 2);
    PutLe(central, crc, 4);
    PutLe(central, static_cast<uint32_t>(bytes.size()), 4);
    PutLe(central, static_cast<uint32_t>(bytes.size()), 4);
    PutLe(central, static_cast<uint32_t>(name.size()), 2);
    PutLe(central, 0, 2);  // extra
    PutLe(central, 0, 2);  // comment
    PutLe(central, 0, 2);  // disk
    PutLe(central, 0, 2);  // internal attributes
    PutLe(central, mode << 16, 4);
    PutLe(central, offset, 4);
    central += name;
  }
  uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  PutLe(out, 0x06054b50, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, static_cast<uint32_t>(members.size()), 2);
  PutLe(out, static_cast<uint32_t>(members.size()), 2);
  PutLe(out, static_cast<uint32_t>(central.size()), 4);
  PutLe(out, central_at, 4);
  PutLe(out, 0, 2);
  return out;
}

// The bundle an input describes: a whole archive when it starts with "PK",
// else the archive of its member parts (at most max_members).
inline std::string BundleFromInput(const uint8_t* data, size_t size, size_t max_members = 8) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.starts_with("PK")) return std::string(in);
  std::vector<ZipMember> members;
  for (const std::string& part : SplitParts(data, size, max_members)) {
    if (part.size() < 2) continue;
    size_t eol = part.find('\n');
    std::string head = part.substr(0, eol);
    ZipMember m;
    m.kind = head[0] == 'D' || head[0] == 'L' ? head[0] : 'F';
    m.name = head.substr(std::min<size_t>(2, head.size()));
    m.bytes = eol == std::string::npos ? "" : part.substr(eol + 1);
    if (!m.name.empty()) members.push_back(std::move(m));
  }
  return ZipArchive(members);
}

}  // namespace kx::fuzz
