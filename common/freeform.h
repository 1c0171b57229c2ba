// The free-form sighting database (fufo.dat, and the relay queue fufo.tmp): CR
// LF text in which each record is framed by a line holding the byte 0x01 and a
// line holding the byte 0x02:
//   0x01
//   Entered By: <caller>
//   Time and Date: mm-dd-yyyy hh:mm:ss
//   System: <board>
//   per question: "*", the question, its choice lines, "", the answer line
//   0x02
// Readers know a record only by the first byte of its lines. Appends are one
// locked write of the whole record, so nodes and batch programs never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

inline constexpr char kFreeFormStart = '\x01';
inline constexpr char kFreeFormEnd = '\x02';

// The lines of one record: start line, the three header lines, the body, end line.
std::vector<std::string> FreeFormRecordLines(const std::string& author, const std::string& dateTime,
                                             const std::string& system, const std::vector<std::string>& body);
// Records in the file (lines starting with 0x01); -1 when it cannot be read.
int64_t CountFreeForm(const std::string& path);
// Appends whole lines (each ended with CR LF here) in one locked write; false
// with errno set on failure, leaving the file as it was.
bool AppendFreeForm(const std::string& path, const std::vector<std::string>& lines);
// Visits each record in file order with its lines between the start and the
// end line (the end line excluded; a record cut off by the end of the file is
// visited with what it has). The visitor returns false to stop. False when the
// file cannot be read.
bool ForEachFreeForm(const std::string& path,
                     const std::function<bool(int64_t n, const std::vector<std::string>& lines)>& visit);

// A free-form file read line by line from the top, for the screens that walk it
// while they talk to the caller. Lines end at CR LF, a lone CR or a lone LF; a
// last line without a line end counts when it is not empty. Closed on destruction.
class FreeFormReader {
 public:
  FreeFormReader() = default;
  ~FreeFormReader();
  FreeFormReader(const FreeFormReader&) = delete;
  FreeFormReader& operator=(const FreeFormReader&) = delete;

  // Opens the file (found without regard to case); false with errno set.
  bool Open(const std::string& path);
  // Reads up to and including the n-th start line (n from 1), so that the next
  // line read is that record's author line; false when the file has fewer records.
  bool SeekFreeForm(int64_t n);
  // The next line without its line end; false at the end of the file or on a
  // read error (failed() tells which).
  bool ReadLine(std::string& line);
  // True once a read has failed.
  bool failed() const { return failed_; }

 private:
  bool Fill();

  int fd_ = -1;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, failed_ = false, pending_cr_ = false;
};

}  // namespace kx
