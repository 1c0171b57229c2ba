#include "interbbs/exchange_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/sha256.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The counter file's line: 20 digits, a blank, 8 hex digits, LF.
constexpr size_t kValueWidth = 20;
constexpr size_t kCheckWidth = 8;
constexpr size_t kRecordBytes = kValueWidth + 1 + kCheckWidth + 1;

// v in base 36, width digits (the high ones dropped).
std::string Base36(uint64_t v, size_t width) {
  std::string out(width, '0');
  for (size_t i = width; i-- > 0; v /= 36) out[i] = kDigits36[v % 36];
  return out;
}

std::string CheckOf(std::string_view digits) {
  return DigestHex(Sha256Of(digits)).substr(0, kCheckWidth);
}

std::string CounterRecord(uint64_t value) {
  std::string digits = std::to_string(value);
  digits.insert(0, kValueWidth - digits.size(), '0');
  return digits + " " + CheckOf(digits) + "\n";
}

// The value of a counter record; false when it is short, torn or altered.
bool ParseCounterRecord(std::string_view bytes, uint64_t* value) {
  if (bytes.size() < kRecordBytes || bytes[kValueWidth] != ' ' || bytes[kRecordBytes - 1] != '\n') return false;
  std::string_view digits = bytes.substr(0, kValueWidth);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (bytes.substr(kValueWidth + 1, kCheckWidth) != CheckOf(digits)) return false;
  errno = 0;
  unsigned long long v = std::strtoull(std::string(digits).c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

// The SHA-256 of the board's address in display form.
Digest AddressDigest(const FidoAddress& own) {
  auto numbers = AddressNumbers(own);
  std::string display = numbers ? DisplayAddress(AddressFromNumbers(*numbers))
                                : DisplayAddress({Trim(own.zone), Trim(own.net), Trim(own.node), Trim(own.point)});
  return Sha256Of(display);
}

// Eight bytes of d from byte at, big-endian.
uint64_t DigestWord(const Digest& d, size_t at) {
  uint64_t v = 0;
  for (size_t i = at; i < at + 8; ++i) v = (v << 8) | d[i];
  return v;
}

// v in lower-case hex, width digits (the high ones dropped).
std::string Hex(uint64_t v, size_t width) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(width, '0');
  for (size_t i = width; i-- > 0; v >>= 4) out[i] = kHex[v & 15];
  return out;
}

}  // namespace

std::string BoardTag(const FidoAddress& own) {
  uint64_t v = DigestWord(AddressDigest(own), 0) % kBoardTags;
  constexpr uint64_t kPerLetter = kBoardTags / 26;
  return std::string(1, static_cast<char>('A' + v / kPerLetter)) + Base36(v % kPerLetter, 3);
}

std::string BundleTag(const FidoAddress& own) {
  return Hex(DigestWord(AddressDigest(own), 8) % kBundleTags, 5);
}

std::string BundleName(std::string_view tag, uint64_t counter, std::string_view extension) {
  return std::string(tag) + Hex(counter % kBundleCounterNames, 3) + std::string(extension);
}

std::string ExchangeName(std::string_view tag, uint64_t counter, std::string_view extension) {
  return std::string(tag) + Base36(counter % kCounterNames, 4) + std::string(extension);
}

NameCounter::NameCounter(std::string dir, std::function<std::time_t()> now)
    : path_(ResolvePath(JoinPath(dir.empty() ? "." : dir, kNameCounterFile))),
      shareLike_(ResolvePath(JoinPath(dir.empty() ? "." : dir, "ufo.dat"))),
      now_(std::move(now)) {}

uint64_t NameCounter::Take(uint64_t count) {
  count = std::max<uint64_t>(count, 1);
  const std::time_t t = now_();
  uint64_t first = t > 0 ? static_cast<uint64_t>(t / kCounterClockStep) : 0;
  LockedPath file(path_);
  uint64_t stored = 0;
  restarted_ = true;
  struct stat st;
  if (file.ok() && fstat(file.fd(), &st) == 0 && st.st_size == 0) {
    // A new counter is shared as ufo.dat is (the door and the mail event may
    // run as two users of one group): its group and permissions.
    struct stat dat;
    if (stat(shareLike_.c_str(), &dat) == 0) {
      if (fchown(file.fd(), static_cast<uid_t>(-1), dat.st_gid) != 0) {
        // Not this file's owner's group to give: it stays the creator's.
      }
      fchmod(file.fd(), (dat.st_mode & 0666) | 0600);
    }
  }
  if (file.ok()) {
    char buf[kRecordBytes];
    ssize_t n = pread(file.fd(), buf, sizeof buf, 0);
    if (n > 0 && ParseCounterRecord(std::string_view(buf, static_cast<size_t>(n)), &stored)) {
      restarted_ = false;
      first = std::max(first, stored + 1);
    }
  }
  // Without the file's value, one step past the clock: past every value of a
  // board that made at most one name per step, the last one included.
  if (restarted_) ++first;
  if (have_last_) first = std::max(first, last_ + 1);
  last_ = first + count - 1;
  have_last_ = true;
  if (file.ok()) {
    // In place, one write: a run killed at any instant leaves the old line or the new.
    if (PWriteAllFd(file.fd(), CounterRecord(last_), 0) && fstat(file.fd(), &st) == 0 &&
        st.st_size > static_cast<off_t>(kRecordBytes)) {
      if (ftruncate(file.fd(), static_cast<off_t>(kRecordBytes)) != 0) {
        // The line itself is whole; what follows it is never read.
      }
    }
  }
  return first;
}

ExchangeNamer::ExchangeNamer(const FidoAddress& own, std::string dir, std::function<std::time_t()> now,
                             uint64_t block)
    : tag_(BoardTag(own)),
      bundleTag_(BundleTag(own)),
      counter_(std::move(dir), std::move(now)),
      block_(std::max<uint64_t>(block, 1)) {}

uint64_t ExchangeNamer::NextValue() {
  if (next_ == end_) {
    next_ = counter_.Take(block_);
    end_ = next_ + block_;
  }
  return next_++;
}

std::string ExchangeNamer::Next(std::string_view extension) { return ExchangeName(tag_, NextValue(), extension); }

std::string ExchangeNamer::NextBundle(std::string_view extension) {
  return BundleName(bundleTag_, NextValue(), extension);
}

}  // namespace kx
