// The names of the exchange files a board makes: query .UQU, bundle .UFO,
// reply .UEP. (What binkd makes of a received name is read by ListReceived,
// mail_config.h.)
//
// A name is eight characters, then the extension:
//
//   character 1     a letter A-Z        \ the board's tag: the first eight bytes of the
//   characters 2-4  base 36 (0-9, A-Z)  / SHA-256 of its address, modulo 26 * 36^3
//   characters 5-8  base 36             the board's name counter, modulo 36^4
//
// The address is taken in display form from its numbers ("1:234/56.0"), so the
// door (whole MAIL.CFG lines) and the batch programs (input items) give the
// same tag. Programs that name these files from the clock alone use eight
// digits: a name with a letter never equals one of theirs.
//
// An echomail bundle keeps the tosser's extension (day of the week and a
// digit or letter), and the tosser takes a bundle only under eight hex digits:
//
//   characters 1-5  hex  the board's bundle tag: bytes 8-15 of the same SHA-256,
//                        modulo 6 * 16^4, so the first digit is 0-5
//   characters 6-8  hex  the board's name counter, modulo 16^3
//
// The tosser names its bundles by its clock in hex seconds since 1970, which
// has begun with 6 or more since 2021: a name of ours never equals one it
// makes now. The counter's 4096 names come round after 4096 names, or 36 hours
// at one name per clock step.
//
// The counter file kxnames.dat in the data directory, one line of 30 bytes,
// rewritten in place under an flock() of the file itself:
//
//   bytes 0-19   the last counter value handed out, 20 decimal digits
//   byte 20      a blank
//   bytes 21-28  the first four bytes of the SHA-256 of bytes 0-19, lower-case hex
//   byte 29      LF
//
// A new file takes the group and permissions of ufo.dat. A file that is
// missing, short or fails its check starts again from the clock (see
// NameCounter::Take).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "interbbs/mail_config.h"

namespace kx {

// The counter file's name in the data directory.
inline constexpr const char* kNameCounterFile = "kxnames.dat";
// The board tags there are (26 * 36^3) and the counter values a name shows (36^4).
inline constexpr uint64_t kBoardTags = 26ull * 36 * 36 * 36;
inline constexpr uint64_t kCounterNames = 36ull * 36 * 36 * 36;
// Seconds per step of the clock the counter never falls behind: a quiet board's
// counter goes round its 36^4 names in about 1.7 years.
inline constexpr std::time_t kCounterClockStep = 32;

// The bundle tags there are (6 * 16^4) and the counter values a bundle name shows (16^3).
inline constexpr uint64_t kBundleTags = 6ull << 16;
inline constexpr uint64_t kBundleCounterNames = 1ull << 12;

// The five hex digits that stand for a board in its bundle names (see above).
std::string BundleTag(const FidoAddress& own);
// tag + the counter value modulo 16^3 in three lower-case hex digits + extension.
std::string BundleName(std::string_view tag, uint64_t counter, std::string_view extension);

// The four characters that stand for a board in its names (see above).
std::string BoardTag(const FidoAddress& own);
// tag + the counter value modulo 36^4 in four base-36 digits + extension:
// BoardTag of 1:234/56.0, counter 37 and ".UFO" give "<tag>0011.UFO".
std::string ExchangeName(std::string_view tag, uint64_t counter, std::string_view extension);

// A board's name counter, shared by every program of one data directory.
class NameCounter {
 public:
  // dir: the data directory; now: the clock.
  NameCounter(std::string dir, std::function<std::time_t()> now);
  // Reserves count values (at least one) and returns the first. The first is
  // the largest of: the file's value + 1, this object's last value + 1, and
  // now / kCounterClockStep. A file that is missing, torn or altered gives
  // no value, and the clock's is taken one step on: past every value of a
  // board that made at most one name per step. When the file cannot be locked
  // or written the values are still new within this object.
  uint64_t Take(uint64_t count = 1);
  // True when the last Take found no usable value in the file.
  bool restarted() const { return restarted_; }

 private:
  std::string path_;
  std::string shareLike_;  // ufo.dat, whose group and mode a new counter file takes
  std::function<std::time_t()> now_;
  uint64_t last_ = 0;
  bool have_last_ = false;
  bool restarted_ = false;
};

// New names for one board's exchange files.
class ExchangeNamer {
 public:
  // own: this board's address; dir: the data directory (the counter file's
  // home); block: counter values reserved at a time (a run that makes many
  // names locks the file once per block; the values of a block it does not use
  // are never used).
  ExchangeNamer(const FidoAddress& own, std::string dir, std::function<std::time_t()> now, uint64_t block = 1);
  // The next name with the extension (".UQU", ".UFO", ".UEP").
  std::string Next(std::string_view extension);
  // The next echomail bundle name with the extension (".su0").
  std::string NextBundle(std::string_view extension);
  // The board's bundle tag, the first five characters of every name NextBundle gives.
  const std::string& bundleTag() const { return bundleTag_; }

 private:
  uint64_t NextValue();

  std::string tag_, bundleTag_;
  NameCounter counter_;
  uint64_t block_;
  uint64_t next_ = 0, end_ = 0;
};

}  // namespace kx
