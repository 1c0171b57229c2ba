// The central directory of a ZIP archive, read without unpacking it, so that
// the sizes its members claim are checked before anything is written.
//
// Layout (little-endian): the end record (signature 0x06054b50, at least 22
// bytes, within the last 64 KiB + 22 bytes) gives the directory's entry count
// (offset 10, 2 bytes), size (12, 4) and offset (16, 4). Each directory entry
// (signature 0x02014b50) holds the compressed size at 20, the uncompressed
// size at 24 (4 bytes each), and the lengths of the name (28), extra field
// (30) and comment (32), 2 bytes each, followed by the 46-byte header's name.
// Sizes of 0xFFFFFFFF (ZIP64) are taken as unknown: larger than any limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One member as the directory lists it.
struct ZipMember {
  std::string name;
  uint64_t size = 0;  // uncompressed; UINT64_MAX when unknown
};

// The members the archive's central directory lists; nullopt with *why set
// when the file is not a ZIP archive or its directory is damaged.
std::optional<std::vector<ZipMember>> ReadZipDirectory(const std::string& path, std::string* why);
// The same for an archive's bytes.
std::optional<std::vector<ZipMember>> ParseZipDirectory(const std::string& bytes, std::string* why);

}  // namespace kx
