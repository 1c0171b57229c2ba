// The case-blind searches of the fixed-form database (ufo.dat). Letters are
// compared through the board's case table (kCp437Upper), so a record stored
// as "Disc" is found by "disc" and by "DISC".
//
// The door's global and percentage searches look in a record's search text:
// date, shape, Hynek class and state at their full widths with one blank
// between them (the answering run looks in all 207 bytes of a record: see
// record_key_scan.h). There is a plain form that tests one record at a time
// and a fast form for whole blocks of records, which reads only the searched
// fields of each record and tests the key's two rarest bytes (in either case)
// at sixteen places at once, so its cost is the same for every key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Length of a record's search text: date, shape, class and state at their full
// widths with one blank between them.
inline constexpr size_t kSearchTextSize = 53;

// Writes the search text of a 207-byte record to out (missing bytes read as blanks).
void FillSearchText(std::string_view record, char (&out)[kSearchTextSize]);
// The search text of a record as a string.
std::string SearchText(std::string_view record);

// The plain form: true when key occurs in the record's search text, letters
// compared without regard to case; an empty key matches every record.
bool SearchTextHolds(std::string_view record, std::string_view key);

// The fast form of SearchTextHolds for one key over many records.
class SightingScan {
 public:
  // The key as typed: it is upper-cased here.
  explicit SightingScan(std::string_view key);

  // Calls hit(i) for each record i (from 0) of records (whole 207-byte records)
  // whose search text holds the key, in file order; hit returns false to stop.
  // False when hit stopped the scan.
  bool ForEachHit(std::string_view records, const std::function<bool(size_t i)>& hit) const;
  // How many records of records hold the key.
  int64_t CountHits(std::string_view records) const;
  // SearchTextHolds for one record.
  bool Holds(std::string_view record) const;

 private:
  // True when the search text (kSearchTextSize bytes, then room for reads
  // past its end) holds the key.
  bool TextHolds(const char* text) const;

  std::string key_;   // upper-cased
  // The two places of the key tested first (its rarest bytes by the table of
  // byte frequencies in sighting text, byte_frequency.h; one place twice for a one-byte key),
  // and for each the bytes that upper-case to the key's byte there (one twice
  // when there is a single one).
  size_t at_[2] = {0, 0};
  uint8_t forms_[2][2] = {{0, 0}, {0, 0}};
};


// Upper-cases text through kCp437Upper into out (resized to fit).
void Cp437UpperInto(std::string_view text, std::string& out);

}  // namespace kx
