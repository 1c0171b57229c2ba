// How much a directory holds on disk, at once or at its largest while
// something runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// The bytes of the regular files under dir (not through links), each at the
// larger of its size and its disk use.
int64_t BytesUnder(const std::string& dir);

// Runs `run` while another thread measures dir every half millisecond; the
// most it held at any look.
int64_t PeakBytesUnder(const std::string& dir, const std::function<void()>& run);

}  // namespace kx
