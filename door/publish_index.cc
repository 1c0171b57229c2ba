/*
 * Builds the archive's search data as scripts a browser can load, along with the search page's
 * body and the script that runs it. Record text is split into folded words, and each word is
 * hashed to a numbered part. Lines of word, tab and key can be gathered per bucket in memory and
 * on disk, then turned into one script per part; summary lines become scripts named by key prefix.
 * The browser script repeats the word splitting, folding and hashing, so a change to one side
 * needs the same change on the other.
 */
#include "door/publish_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/cp437.h"
#include "common/files.h"

namespace kx {
namespace {

// Besides ASCII letters and digits, these are CP437's accented letters and the sharp s at 0xE1.
// The gap from 0x9B to 0x9F holds currency and similar signs, which separate words.
bool IsWordByte(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0x9A) ||
         (b >= 0xA0 && b <= 0xA5) || b == 0xE1;
}

// Longest word indexed, in CP437 bytes; a longer run is cut there.
constexpr size_t kLongestWord = 32;

// Doubles from 1 until n or the limit is reached: 5 gives 8, and 0 gives 1. The limit must itself
// be a power of two, or the result can pass it.
uint32_t Pow2AtLeast(uint64_t n, uint32_t most) {
  uint32_t p = 1;
  while (p < n && p < most) p <<= 1;
  return p;
}

}  // namespace

// Adds to the words already in the list and skips those present, so one list can collect several
// fields of a record. "Disc, a disc" adds only DISC: the lone letter is too short and the second
// word is a repeat after folding.
void IndexWords(std::string_view cp437, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < cp437.size()) {
    while (i < cp437.size() && !IsWordByte(static_cast<uint8_t>(cp437[i]))) ++i;
    const size_t start = i;
    while (i < cp437.size() && IsWordByte(static_cast<uint8_t>(cp437[i]))) ++i;
    if (i - start < 2) continue;
    std::string w;
    // The scan has already passed the whole run, so what lies beyond the 32nd byte is dropped and
    // does not start another word.
    for (size_t k = start; k < std::min(i, start + kLongestWord); ++k)
      AppendUtf8(w, Cp437ToUnicode(kCp437Upper[static_cast<uint8_t>(cp437[k])]));
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
  }
}

// A 32-bit FNV-1a hash over the word's UTF-8 bytes, which KX.hash in the search script must match
// exactly, or the browser would load the wrong part. parts must not be 0.
uint32_t WordPart(std::string_view word, uint32_t parts) {
  uint32_t h = 2166136261u;
  for (char c : word) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
    // change the hash.
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h % parts;
}

uint32_t IndexPartsFor(int64_t records) {
  // About a dozen words a record, and about twenty bytes an entry; common
  // words are capped, so parts come out smaller than this for large boards.
  // At least 8 parts, so that even a small board's search goes through the hash.
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(records, 0)) * 12 * 20;
  // The result is a power of two from 8 to 4096. A negative record count is taken as 0 and gives
  // 8.
  return std::max<uint32_t>(8, Pow2AtLeast(bytes / kIndexPartTarget, 4096));
}

// Gives how many leading characters of a key name its summary file, each one multiplying the files
// by 16. At 90 bytes a row, 1,000,000 records make about 5,625,000 bytes a file with one digit,
// 351,562 with two and 21,972 with three. The loop stops at the first size within the target, or
// at four digits.
int SummaryDigitsFor(int64_t records) {
  int d = 1;
  uint64_t files = 16;
  while (d < 4 && static_cast<uint64_t>(std::max<int64_t>(records, 0)) * 90 / files > kIndexPartTarget) {
    ++d;
    files *= 16;
  }
  return d;
}

std::string JsString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto b = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || c == '<' || c == '>' || c == '&') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Passes the browser what it needs to split and fold a query as IndexWords does. parts and digits
// must be the values the part and summary files were made with.
std::string IndexMetaScript(uint32_t parts, int digits) {
  std::string upper, letters;
  for (int b = 0; b < 256; ++b) {
    std::string lo, up;
    AppendUtf8(lo, Cp437ToUnicode(static_cast<uint8_t>(b)));
    // Only the letters above ASCII are listed, as the script tests ASCII ones with its own
    // pattern.
    if (b >= 0x80 && IsWordByte(static_cast<uint8_t>(b))) letters += lo;
    // A character that folds to itself is left out; the script keeps any character it does not
    // find in the table.
    if (kCp437Upper[b] == b) continue;
    AppendUtf8(up, Cp437ToUnicode(kCp437Upper[b]));
    upper += (upper.empty() ? "" : ",") + JsString(lo) + ":" + JsString(up);
  }
  return "var KX = window.KX = window.KX || {};\nKX.meta={parts:" + std::to_string(parts) +
         ",digits:" + std::to_string(digits) +
         ",cap:" + std::to_string(kIndexCap) + ",upper:{" + upper + "},letters:" + JsString(letters) + "};\n";
}

void IndexPart::Add(std::string_view word, std::string_view key) {
  auto it = words_.find(word);
  if (it == words_.end()) it = words_.emplace(std::string(word), Entry{}).first;
  // Keys stop at the cap while the count goes on, and from that difference the search script sees
  // that a list is incomplete. A key added twice for a word counts twice, so each pair should come
  // once.
  if (it->second.keys.size() < kIndexCap) it->second.keys.emplace_back(key);
  ++it->second.count;
}

void IndexPart::AddLine(std::string_view line) {
  const size_t tab = line.find('\t');
  // The first tab ends the word; a line without one is ignored.
  if (tab != std::string_view::npos) Add(line.substr(0, tab), line.substr(tab + 1));
}

// Each word maps to its full count followed by the listed keys, as in "DISC":[2,"k1","k2"]. Keys
// are written without escaping, so they must hold no quote, backslash or line break.
std::string IndexPart::Script(uint32_t part) const {
  std::string out = "KX.part(" + std::to_string(part) + ",{";
  bool first = true;
  for (const auto& [word, e] : words_) {
    out += (first ? "\n" : ",\n") + JsString(word) + ":[" + std::to_string(e.count);
    for (const std::string& key : e.keys) out += ",\"" + key + "\"";
    out += "]";
    first = false;
  }
  return out + "});\n";
}

std::string IndexPartScript(uint32_t part, std::string_view lines) {
  IndexPart p;
  ForEachLine(lines, [&](std::string_view line) { p.AddLine(line); });
  return p.Script(part);
}

std::string SummaryScript(std::string_view prefix, std::string_view lines) {
  std::string out = "KX.rows(" + JsString(prefix) + ",{";
  bool first = true;
  ForEachLine(lines, [&](std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    out += (first ? "\n" : ",\n") + JsString(line.substr(0, tab)) + ":" + JsString(line.substr(tab + 1));
    first = false;
  });
  return out + "});\n";
}

// This script must load after the meta script, and after the form, whose submit handler it
// attaches at once. A search keeps the keys common to all words, then loads summaries for the
// first 100. A file that fails to load also ends its wait, and its words count as not found.
// Submitting changes the location hash, which starts the search; an unchanged hash fires no event,
// so that case searches directly.
std::string SearchScript() {
  return R"js(// The archive's search: words folded by the board's case table, looked up in
// the index parts (idx/w<part>.js), loaded with <script> so file:// works too.
var KX = window.KX = window.KX || {};
KX.parts = {};
KX.rowsBy = {};
KX.part = function (b, m) { KX.parts[b] = m; };
KX.rows = function (p, m) { KX.rowsBy[p] = m; };
KX.has = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
KX.load = function (src) {
  return new Promise(function (done) {
    var s = document.createElement('script');
    s.src = src;
    s.onload = done;
    s.onerror = done;
    document.head.appendChild(s);
  });
};
KX.words = function (q) {
  var out = [], w = '';
  var flush = function () {
    var cps = Array.from(w);
    if (cps.length >= 2) {
      var f = cps.slice(0, 32).map(function (c) { return KX.has(KX.meta.upper, c) ? KX.meta.upper[c] : c; }).join('');
      if (out.indexOf(f) < 0) out.push(f);
    }
    w = '';
  };
  for (var c of q) {
    if (/[0-9A-Za-z]/.test(c) || KX.meta.letters.indexOf(c) >= 0) w += c; else flush();
  }
  flush();
  return out;
};
KX.hash = function (w, n) {
  var bytes = new TextEncoder().encode(w), h = 2166136261;
  for (var i = 0; i < bytes.length; i++) { h ^= bytes[i]; h = Math.imul(h, 16777619) >>> 0; }
  return h % n;
};
KX.search = async function (query) {
  var status = document.getElementById('status'), list = document.getElementById('results');
  list.textContent = '';
  var words = KX.words(query);
  if (!words.length) { status.textContent = 'Type a word to search for (two letters or more).'; return; }
  var keys = null, partial = false, total = 0;
  for (var w of words) {
    var b = KX.hash(w, KX.meta.parts);
    if (!KX.has(KX.parts, b)) await KX.load('idx/w' + b + '.js');
    var e = KX.has(KX.parts, b) && KX.has(KX.parts[b], w) ? KX.parts[b][w] : [0];
    if (e[0] > e.length - 1) partial = true;
    var these = Array.from(new Set(e.slice(1)));
    if (keys === null) { keys = these; total = e[0]; }
    else { var set = new Set(these); keys = keys.filter(function (k) { return set.has(k); }); total = keys.length; }
  }
  var shown = keys.slice(0, 100);
  var prefixes = Array.from(new Set(shown.map(function (k) { return k.slice(0, KX.meta.digits); })));
  for (var p of prefixes) if (!KX.has(KX.rowsBy, p)) await KX.load('idx/r' + p + '.js');
  for (var k of shown) {
    var li = document.createElement('li'), a = document.createElement('a');
    a.href = 's/' + k.slice(0, 2) + '/' + k + '.html';
    var rows = KX.rowsBy[k.slice(0, KX.meta.digits)] || {};
    a.textContent = KX.has(rows, k) ? rows[k] : k;
    li.appendChild(a);
    list.appendChild(li);
  }
  var what = words.join(' ');
  // Past the cap a word lists only its first records: two words then meet
  // among those, and the count is a floor.
  var floor = partial && words.length > 1;
  if (total === 0) {
    status.textContent = floor ? 'No record among the first ' + KX.meta.cap + ' of each word holds ' + what + '.' :
        'No record holds ' + what + '.';
  } else {
    status.textContent = (floor ? 'At least ' : '') + total + (total === 1 ? ' record holds ' : ' records hold ') +
        what + (shown.length < total ? '; the first ' + shown.length + ' are listed.' : '.');
  }
};
KX.fromHash = function () {
  var m = /^#q=(.*)$/.exec(location.hash);
  if (!m) return;
  var q = decodeURIComponent(m[1].replace(/\+/g, ' '));
  document.getElementById('q').value = q;
  KX.search(q);
};
document.getElementById('find').addEventListener('submit', function (ev) {
  ev.preventDefault();
  var q = document.getElementById('q').value;
  if (location.hash === '#q=' + encodeURIComponent(q)) KX.search(q); else location.hash = 'q=' + encodeURIComponent(q);
});
window.addEventListener('hashchange', KX.fromHash);
KX.fromHash();
)js";
}

// The ids find, q, status and results are the ones the search script looks up.
std::string SearchPageBody() {
  return "<h1>Search the archive</h1>\n<form id=\"find\" role=\"search\"><input id=\"q\" type=\"search\" "
         "name=\"q\" aria-label=\"Words\" placeholder=\"Words, e.g. disc roswell\"> <button>Search</button></form>\n"
         "<p id=\"status\" class=\"muted\">Every word you type must be in a record; case does not matter.</p>\n"
         "<ol id=\"results\"></ol>\n";
}

// Empty lines are visited too, and a last line needs no newline: "a\n\nb" gives "a", "" and "b",
// while "a\n" gives only "a". The views point into text and last no longer than it does.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& visit) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(at, end - at));
    at = end + 1;
  }
}

// At least one bucket is made, so the modulo in Add never divides by zero. The buffer size is a
// limit on all buckets together.
BucketSpill::BucketSpill(std::string dir, std::string name, uint32_t buckets, size_t buffer)
    : dir_(std::move(dir)), name_(std::move(name)), buffers_(std::max<uint32_t>(buckets, 1)), buffer_(buffer) {}

// A line must hold no newline, or it would be read back as two. Reaching the limit writes out
// every bucket, not just this one.
bool BucketSpill::Add(uint32_t bucket, std::string_view line) {
  std::string& b = buffers_[bucket % buffers_.size()];
  b.append(line);
  b += '\n';
  buffered_ += line.size() + 1;
  if (buffered_ >= buffer_) return Flush();
  return !failed_;
}

bool BucketSpill::Flush() {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].empty()) continue;
    // A failed append is remembered, so later calls to Add and Flush return false as well. The
    // buffer is emptied even then, which keeps memory bounded.
    if (!AppendFileBytes(dir_ + "/" + name_ + std::to_string(i), buffers_[i])) failed_ = true;
    // Swapping with an empty string gives the memory back, where clear would usually keep the
    // capacity.
    std::string().swap(buffers_[i]);
  }
  buffered_ = 0;
  return !failed_;
}

// Visits the spilled lines before the buffered ones, which is the order they were added in. bucket
// must be below the bucket count, as no modulo is applied here.
bool BucketSpill::ForEach(uint32_t bucket, const std::function<void(std::string_view)>& visit) const {
  const std::string path = dir_ + "/" + name_ + std::to_string(bucket);
  bool ok = true;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::string carry;
    char block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
      carry.append(block, got);
      const size_t last = carry.rfind('\n');
      if (last == std::string::npos) continue;
      // Only whole lines are passed on. If the data so far is "ab\ncd", "ab" is visited and "cd"
      // waits for the next block.
      ForEachLine(std::string_view(carry).substr(0, last + 1), visit);
      carry.erase(0, last + 1);
    }
    ok = !std::ferror(f);
    std::fclose(f);
    if (!carry.empty()) visit(carry);
  } else if (errno != ENOENT) {
    ok = false;
  }
  ForEachLine(buffers_[bucket], visit);
  return ok;
}

void BucketSpill::Drop(uint32_t bucket) {
  std::remove((dir_ + "/" + name_ + std::to_string(bucket)).c_str());
  // The total must shrink with the buffer, or later calls to Add would flush too early.
  buffered_ -= buffers_[bucket].size();
  std::string().swap(buffers_[bucket]);
}

// Hands over the bucket's whole text, spilled part first, and leaves the bucket empty on disk and
// in memory. Unlike ForEach it holds everything in memory at once.
std::string BucketSpill::Take(uint32_t bucket) {
  const std::string path = dir_ + "/" + name_ + std::to_string(bucket);
  std::optional<std::string> spilled = ReadFileBytes(path, SIZE_MAX);
  std::remove(path.c_str());
  std::string out = spilled ? std::move(*spilled) : std::string();
  out += buffers_[bucket];
  buffered_ -= buffers_[bucket].size();
  std::string().swap(buffers_[bucket]);
  return out;
}

}  // namespace kx
