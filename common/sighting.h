// The fixed-form sighting database: 207-byte records of ten blank-padded text
// fields, no header, no separators. Shared by the door and the batch programs.
//
// Layout of one record (offsets in bytes; CP437 text, padded with 0x20):
//   0 shape 25 | 25 date 10 | 35 city/county 25 | 60 state 10 | 70 time 10 |
//   80 Hynek class 5 | 85 witnesses 15 | 100 sound 15 | 115 duration 15 |
//   130 comments 77
// Record n (from 1) occupies bytes 207 x (n - 1) .. 207 x n - 1. The count is the
// file length / 207 rounded to the nearest whole number.
//
// Writers take an exclusive flock() on the file for the moment of the write, so
// appends from several nodes and the batch programs never tear or overwrite each
// other; a delete and a batch program's toss replace the file with an atomic rename.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/append_batch.h"

namespace kx {

inline constexpr size_t kSightingSize = 207;

// One fixed-form sighting; each field holds exactly its width once packed.
struct SightingRecord {
  std::string shape, dateSighted, cityCounty, state, timeSighted, hynekClass, witnesses, sound, duration,
      comments;
  bool operator==(const SightingRecord&) const = default;
};

// Where a field lives in the record and how displays label it.
struct SightingField {
  size_t offset;
  size_t width;
  std::string SightingRecord::*member;
  const char* label;
};

// The ten fields in record order.
extern const std::array<SightingField, 10> kSightingFields;

// The value cut to width or padded on the right with blanks.
std::string FitField(std::string_view value, size_t width);
// Every field of the record fitted to its width.
SightingRecord FittedSighting(const SightingRecord& r);
// The record with the terminal controls of every field dropped (see
// DropControlBytes), each field fitted again: for records from other boards.
SightingRecord PrintableSighting(const SightingRecord& r);
// Appends whole records to out as PrintableSighting makes them; records with
// no terminal controls (nearly all) are copied as they stand.
void AppendPrintableSightings(std::string_view records, std::string* out);
// The 207 bytes of a record.
std::string PackSighting(const SightingRecord& r);
// A record from its bytes; missing bytes read as blanks.
SightingRecord UnpackSighting(std::string_view bytes);
// The number of records in a file of size bytes.
int64_t SightingCountForSize(int64_t size);

// Reads a sighting file. Opening creates a missing file empty.
class SightingFile {
 public:
  SightingFile() = default;
  ~SightingFile();
  SightingFile(const SightingFile&) = delete;
  SightingFile& operator=(const SightingFile&) = delete;
  // Opens (creating when missing); false with errno set on failure.
  bool Open(const std::string& path);
  // The record count at the moment of the call.
  int64_t Count() const;
  // Record n (1-based); nullopt when n is outside the file or the read fails.
  std::optional<SightingRecord> Read(int64_t n) const;
  void Close();

 private:
  int fd_ = -1;
};

// Visits every record in file order, reading the file in large blocks; the
// visitor returns false to stop. False with errno set when the file cannot be read.
bool ForEachSighting(const std::string& path, const std::function<bool(int64_t n, std::string_view bytes)>& visit);

// ForEachSighting a block at a time: visit gets the number of the block's first
// record and the block's whole records (the short last record of the file,
// padded with blanks, comes as a block of its own); false stops.
bool ForEachSightingBlock(const std::string& path,
                          const std::function<bool(int64_t first, std::string_view records)>& visit);
// ForEachSightingBlock with the records cut into at most `parts` runs, each
// read and visited on a thread of its own (the first on the caller's), in
// blocks that together take no more memory than ForEachSightingBlock's one:
// visit(part, first, records) sees the blocks of its part in file order,
// while the other parts go on at once. False with errno set when the file
// cannot be read.
bool ForEachSightingBlockInParts(const std::string& path, size_t parts,
                                 const std::function<void(size_t part, int64_t first, std::string_view records)>& visit);
// The parts worth using on this machine: the cores this process may run on,
// at most 4 (more gain little on a file read from the page cache).
size_t SightingReadParts();

// Records in a file (created empty when missing); -1 with errno set on failure.
int64_t CountSightings(const std::string& path);
// Appends the record at position count + 1 (a torn tail of 103 bytes or less is
// overwritten, a longer one is first padded with blanks to a whole record);
// false with errno set on failure, leaving the file as it was.
bool AppendSighting(const std::string& path, const SightingRecord& r);
// A batch of whole records (PackSighting bytes) for a sighting file, appended
// as one change: a short last record already in the file is kept, made
// whole with blanks, when it counts, and dropped when it does not.
AppendBatch SightingBatch(const std::string& path);
// Overwrites record n in place; false when n is outside 1..count or the write fails.
bool WriteSighting(const std::string& path, int64_t n, const SightingRecord& r);
// Removes record n in place: the later records move down and the file is cut,
// through the batch journal, so a delete stopped anywhere is finished by
// whoever takes the file's lock next, and the file keeps its mode, owner,
// group and links. A n outside the file changes nothing. False with errno set
// on failure.
bool DeleteSighting(const std::string& path, int64_t n);

}  // namespace kx
