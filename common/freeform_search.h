// The keyword search of a free-form file: the records that hold a key in any of
// their lines, found by looking for the key in large blocks of the file and
// splitting into lines only the records it occurs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Where key first occurs in text with the text's ASCII letters upper-cased
// (other bytes, those above 127 included, compared as they are), or npos. An
// empty key occurs at 0; a key holding a lower-case letter occurs nowhere.
size_t FindUpperCased(std::string_view text, std::string_view key);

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
  // The next whole record, start line through end line, without line ends, in
  // which some line holds the key; false at the end of the file or on a read
  // error (failed() tells which).
  bool Next(std::vector<std::string>& lines);
  // True once a read has failed.
  bool failed() const { return failed_; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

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
