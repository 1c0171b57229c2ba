// The keyword search of a free-form file: the records that hold a key in their
// header or their answers, found by looking for the key in large blocks of the
// file and splitting into lines only the records it occurs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/freeform.h"

namespace kx {

// Where key first occurs in text with the text upper-cased through the CP437
// case table (kCp437Upper), or npos. An empty key occurs at 0; a key holding a
// lower-case letter occurs nowhere.
size_t FindUpperCased(std::string_view text, std::string_view key);

// Picks out the lines of a free-form record that keyword searches look at: the
// three header lines after the start line and, in each question block (from a
// line starting with "*" to the next such line or the end line), the block's
// last line, its answer. Question and choice lines are not searched. What is
// kept of a line is an Item: its text, or what a search found in it.
template <typename Item>
class SearchedLinesOf {
 public:
  // Starts a record (at its start line, which is not searched).
  void Start() {
    header_ = 3;
    in_block_ = have_last_ = false;
  }
  // Takes the record's next line, the end line included, by its first byte
  // ('\0' for an empty line); item() makes the line's Item, and is called at
  // most once, only for a line that may be searched. Calls visit with the
  // Item of each line that turns out to be searched.
  template <typename Make, typename Visit>
  void Take(char lead, Make&& item, Visit&& visit) {
    if (lead == '*' || lead == kFreeFormEnd) {
      if (in_block_ && have_last_) visit(last_);
      in_block_ = lead == '*';
      header_ = 0;
      have_last_ = false;
      return;
    }
    // A header line is never in a question block: the block's "*" ends the header.
    if (header_ > 0) {
      --header_;
      visit(item());
    } else if (in_block_) {
      last_ = item();
      have_last_ = true;
    }
  }

 private:
  int header_ = 0;
  bool in_block_ = false, have_last_ = false;
  Item last_{};
};

// The same for lines of text.
class SearchedLines {
 public:
  void Start() { lines_.Start(); }
  // Takes the record's next line; calls visit with each line that turns out to
  // be searched.
  template <typename Visit>
  void Take(std::string_view line, Visit&& visit) {
    lines_.Take(line.empty() ? '\0' : line[0], [&] { return line; }, visit);
  }

 private:
  SearchedLinesOf<std::string> lines_;
};

// True when a whole record (start line through end line) holds key in a line
// SearchedLines picks; the empty key is held by every record.
bool FreeFormRecordHoldsKey(const std::vector<std::string>& lines, std::string_view key);

// Walks a free-form file from the top for the records holding a key. Lines end
// at CR LF, a lone CR or a lone LF (a last line without a line end counts); a
// record runs from a line starting with 0x01 to the next line starting with
// 0x02, and is dropped when another start line or the end of the file comes
// first. Lines outside records are never looked at. Closed on destruction.
class FreeFormSearch {
 public:
  // Reads the file block bytes at a time.
  explicit FreeFormSearch(size_t block = 256 * 1024);
  ~FreeFormSearch();
  FreeFormSearch(const FreeFormSearch&) = delete;
  FreeFormSearch& operator=(const FreeFormSearch&) = delete;

  // Opens the file (found without regard to case) at its top; false with errno set.
  bool Open(const std::string& path);
  // The key looked for, compared with each line upper-cased (see FindUpperCased).
  void SetKey(std::string key);
  // The next whole record, start line through end line, without line ends, that
  // holds the key (FreeFormRecordHoldsKey); false at the end of the file or on a
  // read error (failed() tells which).
  bool Next(std::vector<std::string>& lines);
  // True once a read has failed.
  bool failed() const { return failed_; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  // The next whole record in which the key occurs anywhere.
  bool NextCandidate(std::vector<std::string>& lines);

  const char* At(uint64_t offset) const { return buf_.data() + (offset - base_); }
  uint64_t End() const { return base_ + len_; }
  bool LineStartsAt(uint64_t offset) const;
  uint64_t FindKey(uint64_t from) const;
  uint64_t LastLineStart(uint64_t from, uint64_t to) const;
  uint64_t LastRecordLine(uint64_t from, uint64_t to) const;
  uint64_t NextRecordLine(uint64_t from) const;
  uint64_t LineEnd(uint64_t from) const;
  void StateBefore(uint64_t line, bool& in_record, uint64_t& record) const;
  bool More(uint64_t keep);
  void Split(uint64_t from, uint64_t to, std::vector<std::string>& lines) const;

  int fd_ = -1;
  size_t block_;
  std::string key_;
  std::vector<char> buf_;  // the file's bytes from offset base_, len_ of them
  uint64_t base_ = 0;
  size_t len_ = 0;
  // The scan: origin_ is a line start before which every line has been taken
  // in, in_record_ says whether a record is open there and record_ where its
  // start line is; the key is looked for from from_ (at or after origin_) on.
  uint64_t origin_ = 0, from_ = 0, record_ = 0;
  bool in_record_ = false;
  bool eof_ = false, failed_ = false;
};

}  // namespace kx
