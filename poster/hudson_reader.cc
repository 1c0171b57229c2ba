/*
 * Loads the five files of a Hudson base into memory and rebuilds message text from them.
 * ReadHudsonBase cuts each file into fixed-length records with ReadRecords and decodes them
 * through the offsets in hudson_format.h. The files are not checked against each other while
 * loading, so a header may point at text that does not exist. HudsonMessageText and
 * HudsonMessageLines therefore test a header's range before they touch the text records.
 */
#include "poster/hudson_reader.h"

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/le.h"
#include "poster/hudson_format.h"

namespace kx {
namespace {

namespace hf = hudson;

// Largest file the reader takes in: more than any base the int16 counters allow.
constexpr size_t kMaxFile = 256u << 20;

// The length byte is kept as stored, even when it exceeds width; Text() cuts to what the field
// holds. A subject with length 255 still yields at most 72 characters.
HudsonString LenString(std::string_view rec, size_t offset, size_t width) {
  HudsonString s;
  s.length = LeU8(rec, offset);
  s.chars = FieldText(rec, offset + 1, width);
  return s;
}

// The whole records of a file, or nothing when it is missing.
bool ReadRecords(const std::string& base, const char* name, size_t rec_size, std::vector<std::string>* out,
                 std::string* error, bool required) {
  std::string path = ResolvePath(base + name);
  auto bytes = ReadFileBytes(path, kMaxFile);
  if (!bytes) {
    // A missing optional file succeeds with no records; any other read error fails the whole load.
    if (errno == ENOENT && !required) return true;
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Stops when less than a whole record is left, so a trailing part is dropped.
  for (size_t at = 0; at + rec_size <= bytes->size(); at += rec_size) out->push_back(bytes->substr(at, rec_size));
  // No whole record was found, so the file is shorter than rec_size and the subtraction cannot
  // wrap. Padding with zeros lets a cut-off MSGINFO.BBS be read, and gives the caller at least one
  // record.
  if (required && out->empty()) out->push_back(bytes->substr(0) + std::string(rec_size - bytes->size(), '\0'));
  return true;
}

}  // namespace

HudsonHeader DecodeHudsonHeader(std::string_view rec) {
  namespace h = hf::header;
  HudsonHeader r;
  r.number = LeI16(rec, h::kNumber);
  r.prevReply = LeI16(rec, h::kPrevReply);
  r.nextReply = LeI16(rec, h::kNextReply);
  r.timesRead = LeI16(rec, h::kTimesRead);
  r.firstText = LeU16(rec, h::kFirstText);
  r.textRecords = LeI16(rec, h::kTextRecords);
  r.destNet = LeI16(rec, h::kDestNet);
  r.destNode = LeI16(rec, h::kDestNode);
  r.origNet = LeI16(rec, h::kOrigNet);
  r.origNode = LeI16(rec, h::kOrigNode);
  r.destZone = LeU8(rec, h::kDestZone);
  r.origZone = LeU8(rec, h::kOrigZone);
  r.cost = LeI16(rec, h::kCost);
  r.msgAttr = LeU8(rec, h::kMsgAttr);
  r.netAttr = LeU8(rec, h::kNetAttr);
  r.board = LeU8(rec, h::kBoard);
  r.time = LenString(rec, h::kTime, h::kTimeWidth);
  r.date = LenString(rec, h::kDate, h::kDateWidth);
  r.to = LenString(rec, h::kTo, h::kToWidth);
  r.from = LenString(rec, h::kFrom, h::kFromWidth);
  r.subject = LenString(rec, h::kSubject, h::kSubjectWidth);
  return r;
}

std::optional<HudsonBase> ReadHudsonBase(std::string_view dir, std::string* error) {
  std::string base = ResolvePath(dir);
  // ReadRecords appends the file name directly, so the separator has to be here.
  if (!base.empty() && base.back() != '/') base += '/';
  HudsonBase out;

  std::vector<std::string> recs;
  if (!ReadRecords(base, hf::kInfoFile, hf::info::kSize, &recs, error, true)) return std::nullopt;
  // front() is valid because a required read that succeeds leaves at least one record.
  const std::string& info = recs.front();
  out.info.lowest = LeI16(info, hf::info::kLowest);
  out.info.highest = LeI16(info, hf::info::kHighest);
  out.info.active = LeI16(info, hf::info::kActive);
  // Board 1 is at offset 6 and board 200 at 404, so the last counter ends exactly at the record
  // size of 406.
  for (int b = 1; b <= hf::info::kBoardCount; ++b)
    out.info.boardActive[static_cast<size_t>(b - 1)] = LeI16(info, hf::info::BoardOffset(b));

  // ReadRecords appends, so the vector is emptied before each file; records left over would be
  // decoded in the wrong layout.
  recs.clear();
  if (!ReadRecords(base, hf::kHeaderFile, hf::header::kSize, &recs, error, false)) return std::nullopt;
  for (const auto& r : recs) out.headers.push_back(DecodeHudsonHeader(r));

  recs.clear();
  if (!ReadRecords(base, hf::kToIndexFile, hf::to_index::kSize, &recs, error, false)) return std::nullopt;
  for (const auto& r : recs) out.toIndex.push_back(LenString(r, hf::to_index::kTo, hf::to_index::kToWidth));

  recs.clear();
  if (!ReadRecords(base, hf::kIndexFile, hf::index::kSize, &recs, error, false)) return std::nullopt;
  for (const auto& r : recs) out.index.push_back({LeI16(r, hf::index::kNumber), LeU8(r, hf::index::kBoard)});

  recs.clear();
  if (!ReadRecords(base, hf::kTextFile, hf::text::kSize, &recs, error, false)) return std::nullopt;
  for (const auto& r : recs) out.textRecords.push_back(LenString(r, hf::text::kLength, hf::text::kCharsWidth));
  return out;
}

std::optional<std::string> HudsonMessageText(const HudsonBase& base, const HudsonHeader& h) {
  if (h.textRecords < 0) return std::nullopt;
  size_t first = h.firstText, count = static_cast<size_t>(h.textRecords);
  // Comparing count with what remains after first avoids adding the two. With 3 records, first = 2
  // leaves room for 1, so a count of 9 is refused; first = 3 with count 0 passes and gives empty
  // text.
  if (first > base.textRecords.size() || count > base.textRecords.size() - first) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < count; ++i) text += base.textRecords[first + i].Text();
  return text;
}

std::optional<std::vector<std::string>> HudsonMessageLines(const HudsonBase& base, const HudsonHeader& h) {
  if (h.textRecords < 0) return std::nullopt;
  size_t first = h.firstText, count = static_cast<size_t>(h.textRecords);
  if (first > base.textRecords.size() || count > base.textRecords.size() - first) return std::nullopt;
  const std::string tear = std::string("\r\n") + hf::kTearLine + "\r\n";
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string t = base.textRecords[first + i].Text();
    // Only the last record can be the tear record, and it must match in full; the same text
    // earlier in a message is returned as a line.
    if (i + 1 == count && t == tear) break;
    // An empty posted line is stored as a bare CR LF and comes back as an empty string, so it is
    // not lost.
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace kx
