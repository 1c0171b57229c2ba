// The archive's search index and the scratch files the archive is grouped in.
//
// Index files (in OUT/idx/, each a script the search page loads with a
// <script> element, so that search works from file:// as well as a server):
//   meta.js     KX.meta = {parts: P, digits: D, cap: C, upper: {...}, letters: "..."}
//   w<b>.js     KX.part(b, {"WORD": [n, "key", ...], ...}): each word whose
//               FNV-1a hash of its UTF-8 bytes is b modulo P, with the number n
//               of records holding it and the keys of the first C of them
//   r<p>.js     KX.rows("p", {"key": "summary", ...}): a line of text for each
//               record whose key starts with the D hex digits p
// Words are runs of letters and digits (ASCII, and the CP437 letters 0x80-0x9A,
// 0xA0-0xA5 and 0xE1) upper-cased through the board's case table, then UTF-8;
// `upper` maps each lower-case letter of that table to its capital, so the
// page folds a query exactly as the door folds a search.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Keys a word's index entry lists at most (its count is always exact).
inline constexpr size_t kIndexCap = 500;
// Bytes an index part aims at.
inline constexpr size_t kIndexPartTarget = 64 * 1024;

// The distinct words of a CP437 text, folded and as UTF-8, appended to words.
void IndexWords(std::string_view cp437, std::vector<std::string>& words);
// The part of a folded UTF-8 word among parts.
uint32_t WordPart(std::string_view word, uint32_t parts);
// Parts for an index of about this many records: a power of two.
uint32_t IndexPartsFor(int64_t records);
// Hex digits of the summary files' names for this many records (1 to 4).
int SummaryDigitsFor(int64_t records);

// Text as a JavaScript string literal (quoted; <, > and & escaped too, so it
// is safe inside a script file and a page).
std::string JsString(std::string_view utf8);
// meta.js for these parts and digits.
std::string IndexMetaScript(uint32_t parts, int digits);
// One part of the index, fed its words and keys in record order: it keeps each
// word's count and its first kIndexCap keys, so its memory is the size of
// the part it writes however common a word is.
class IndexPart {
 public:
  void Add(std::string_view word, std::string_view key);
  // Adds a "WORD\tkey" line.
  void AddLine(std::string_view line);
  // The part's script, the words in byte order.
  std::string Script(uint32_t part) const;

 private:
  struct Entry {
    int64_t count = 0;
    std::vector<std::string> keys;
  };
  std::map<std::string, Entry, std::less<>> words_;
};
// The script of a part from its "WORD\tkey" lines, in record order.
std::string IndexPartScript(uint32_t part, std::string_view lines);
// One summary file's script from its "key\tsummary" lines.
std::string SummaryScript(std::string_view prefix, std::string_view lines);

// search.js: the search page's script. It reads the query from the form or
// from the page's address (search.html#q=WORDS), loads only the parts its
// words hash to and the summaries of the keys it shows, and writes results
// as text nodes (never as HTML). Every word must be in a record.
std::string SearchScript();
// The body of search.html.
std::string SearchPageBody();

// Lines sorted into numbered scratch files, so that a pass over a million
// records can be grouped later one bucket at a time in little memory.
class BucketSpill {
 public:
  // Files dir/<name><b> for b below buckets; at most `buffer` bytes are held
  // in memory before they are written out.
  BucketSpill(std::string dir, std::string name, uint32_t buckets, size_t buffer = 1u << 20);
  // Adds a line (without its LF) to the bucket; false when a write failed.
  bool Add(uint32_t bucket, std::string_view line);
  // Writes what is buffered; false when a write failed.
  bool Flush();
  // The bucket's lines, each ended by LF, in the order added; removes its file.
  std::string Take(uint32_t bucket);
  // Visits the bucket's lines (without their LF) in the order added, reading
  // its file a block at a time; false when the file could not be read.
  bool ForEach(uint32_t bucket, const std::function<void(std::string_view)>& visit) const;
  // Forgets the bucket's lines and removes its file.
  void Drop(uint32_t bucket);
  uint32_t buckets() const { return static_cast<uint32_t>(buffers_.size()); }

 private:
  std::string dir_, name_;
  std::vector<std::string> buffers_;
  size_t buffer_, buffered_ = 0;
  bool failed_ = false;
};

// Calls visit for each LF-ended line of text, without its LF.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& visit);

}  // namespace kx
