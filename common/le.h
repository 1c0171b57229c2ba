// Bounds-checked access to fixed-layout binary records: little-endian integers
// and fixed-width text fields at byte offsets. Nothing here reads or writes
// outside the buffer it is given; records are never overlaid with structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// True when the width bytes at offset lie wholly inside a buffer of size bytes.
constexpr bool FieldFits(size_t size, size_t offset, size_t width) {
  return offset <= size && width <= size - offset;
}

namespace le_detail {

// The width bytes at offset as an unsigned little-endian number; the caller checks the bounds.
inline uint32_t Unsigned(std::string_view b, size_t offset, size_t width) {
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[offset + i]);
  return v;
}

// Stores the low width bytes of v little-endian at offset; false when they do not fit.
inline bool PutUnsigned(std::span<char> b, size_t offset, size_t width, uint32_t v) {
  if (!FieldFits(b.size(), offset, width)) return false;
  for (size_t i = 0; i < width; ++i, v >>= 8) b[offset + i] = static_cast<char>(v & 0xFF);
  return true;
}

// True when the field fits; otherwise sets *ok (when given) to false.
inline bool Check(std::string_view b, size_t offset, size_t width, bool* ok) {
  bool fits = FieldFits(b.size(), offset, width);
  if (!fits && ok) *ok = false;
  return fits;
}

}  // namespace le_detail

// The byte at offset; fallback (and *ok = false) when it lies outside b.
inline uint8_t LeU8(std::string_view b, size_t offset, uint8_t fallback = 0, bool* ok = nullptr) {
  return le_detail::Check(b, offset, 1, ok) ? static_cast<uint8_t>(b[offset]) : fallback;
}
// The unsigned 16-bit little-endian value at offset; fallback when outside b.
inline uint16_t LeU16(std::string_view b, size_t offset, uint16_t fallback = 0, bool* ok = nullptr) {
  return le_detail::Check(b, offset, 2, ok) ? static_cast<uint16_t>(le_detail::Unsigned(b, offset, 2)) : fallback;
}
// The signed 16-bit little-endian value at offset; fallback when outside b.
inline int16_t LeI16(std::string_view b, size_t offset, int16_t fallback = 0, bool* ok = nullptr) {
  return le_detail::Check(b, offset, 2, ok) ? static_cast<int16_t>(le_detail::Unsigned(b, offset, 2)) : fallback;
}
// The unsigned 32-bit little-endian value at offset; fallback when outside b.
inline uint32_t LeU32(std::string_view b, size_t offset, uint32_t fallback = 0, bool* ok = nullptr) {
  return le_detail::Check(b, offset, 4, ok) ? le_detail::Unsigned(b, offset, 4) : fallback;
}
// The signed 32-bit little-endian value at offset; fallback when outside b.
inline int32_t LeI32(std::string_view b, size_t offset, int32_t fallback = 0, bool* ok = nullptr) {
  return le_detail::Check(b, offset, 4, ok) ? static_cast<int32_t>(le_detail::Unsigned(b, offset, 4)) : fallback;
}

// Stores v at offset; false, with nothing written, when the field lies outside b.
inline bool PutLeU8(std::span<char> b, size_t offset, uint8_t v) { return le_detail::PutUnsigned(b, offset, 1, v); }
// Stores v little-endian in 2 bytes at offset; false, nothing written, when outside b.
inline bool PutLeU16(std::span<char> b, size_t offset, uint16_t v) { return le_detail::PutUnsigned(b, offset, 2, v); }
// Stores v little-endian in 2 bytes (two's complement) at offset; false when outside b.
inline bool PutLeI16(std::span<char> b, size_t offset, int16_t v) {
  return le_detail::PutUnsigned(b, offset, 2, static_cast<uint16_t>(v));
}
// Stores v little-endian in 4 bytes at offset; false, nothing written, when outside b.
inline bool PutLeU32(std::span<char> b, size_t offset, uint32_t v) { return le_detail::PutUnsigned(b, offset, 4, v); }
// Stores v little-endian in 4 bytes (two's complement) at offset; false when outside b.
inline bool PutLeI32(std::span<char> b, size_t offset, int32_t v) {
  return le_detail::PutUnsigned(b, offset, 4, static_cast<uint32_t>(v));
}

// The bytes of a width-byte text field at offset, cut to the part inside b
// (empty when the field starts beyond b).
inline std::string FieldText(std::string_view b, size_t offset, size_t width) {
  if (offset >= b.size()) return std::string();
  return std::string(b.substr(offset, width));
}
// Stores text in a width-byte field at offset, cut to width or padded with
// pad; false, with nothing written, when the field lies outside b.
inline bool PutFieldText(std::span<char> b, size_t offset, size_t width, std::string_view text, char pad = ' ') {
  if (!FieldFits(b.size(), offset, width)) return false;
  for (size_t i = 0; i < width; ++i) b[offset + i] = i < text.size() ? text[i] : pad;
  return true;
}

}  // namespace kx
