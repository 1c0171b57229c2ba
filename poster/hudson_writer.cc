#include "poster/hudson_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "poster/hudson_format.h"

namespace kx {
namespace {

namespace hf = hudson;

constexpr int kInt16Max = std::numeric_limits<int16_t>::max();

// A length-prefixed string field: the length byte, then width characters.
void PutLenString(std::span<char> rec, size_t offset, size_t width, std::string_view text) {
  // The length byte counts the text as given, not the field, and can hold no more than 255, so
  // callers check or cut the text first.
  PutLeU8(rec, offset, static_cast<uint8_t>(text.size()));
  PutFieldText(rec, offset + 1, width, text);
}

// One of the five files: where it is, how big it is now, and, once opened, its descriptor.
struct BaseFile {
  std::string path;
  uint64_t size = 0;
  bool existed = false;
  bool cut = false;  // size is below the file's: a stopped post's records are cut off
  int fd = -1;
};

HudsonPostResult Fail(std::string why) {
  HudsonPostResult r;
  r.error = std::move(why);
  return r;
}

// Reads errno at the moment of the call, so it has to run before any cleanup that could change it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes every open file; the ones this post created are removed again.
void CloseAll(BaseFile (&files)[5], bool remove_created) {
  for (auto& f : files) {
    // A file that was not opened is skipped entirely, so it is not unlinked either.
    if (f.fd < 0) continue;
    close(f.fd);
    f.fd = -1;
    if (remove_created && !f.existed) unlink(f.path.c_str());
  }
}

}  // namespace

// Doubling the remainder compares it with half a record without fractions. For 256-byte records,
// 384 bytes give q = 1 and r = 128, an exact half with q odd, so 2; 640 bytes give q = 2 with the
// same remainder and stay at 2.
uint64_t RoundedRecords(uint64_t size, uint64_t rec_size) {
  uint64_t q = size / rec_size, r = size % rec_size;
  if (r * 2 > rec_size || (r * 2 == rec_size && (q & 1))) ++q;
  return q;
}

std::string HudsonLinesError(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t len = TrimLeft(lines[i]).size();
    if (len > hf::kMaxLineLength)
      return "line " + NumberText(static_cast<int64_t>(i + 1)) + " has " + NumberText(static_cast<int64_t>(len)) +
             " characters; a message line holds at most 253";
  }
  return std::string();
}

std::string HudsonTextRecord(std::string_view text) {
  std::string rec(hf::text::kSize, ' ');
  PutLenString(rec, hf::text::kLength, hf::text::kCharsWidth, text);
  return rec;
}

// The CR LF counts in the record's length byte, hence the 253 limit on a trimmed line: 253 + 2 =
// 255.
std::string HudsonLineText(std::string_view line) { return TrimLeft(line) + "\r\n"; }

std::string HudsonTearText() { return std::string("\r\n") + hf::kTearLine + "\r\n"; }

HudsonPostResult PostHudsonMessage(std::string_view dir, const HudsonPost& post) {
  // Everything the message needs is checked first.
  if (post.board < 0 || post.board > hf::kMaxBoard)
    return Fail("board number " + NumberText(post.board) + " is outside 0 to 255");
  if (std::string why = HudsonLinesError(post.lines); !why.empty()) return Fail(why);
  if (post.lines.size() + 1 > static_cast<size_t>(kInt16Max)) return Fail("too many lines for one message");
  if (post.subject.size() + 1 > hf::header::kSubjectWidth) return Fail("subject too long");

  std::string base = ResolvePath(dir);
  struct stat st;
  if (base.empty() || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("message base directory " + std::string(dir) + " not found");
  if (base.back() != '/') base += '/';

  BaseFile files[5];
  for (int i = 0; i < 5; ++i) {
    files[i].path = ResolvePath(base + hf::kAllFiles[i]);
    if (lstat(files[i].path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return Fail(files[i].path + " is not a plain file");
      files[i].existed = true;
      files[i].size = static_cast<uint64_t>(st.st_size);
    }
  }
  BaseFile& info_file = files[0];
  BaseFile& text_file = files[1];
  BaseFile& header_file = files[2];
  BaseFile& to_file = files[3];
  BaseFile& index_file = files[4];

  // MSGINFO.BBS record 1; a missing or short record reads as zeros.
  std::string info(hf::info::kSize, '\0');
  if (info_file.existed) {
    auto old = ReadFileBytes(info_file.path, hf::info::kSize);
    if (!old) return Fail(ErrnoText(info_file.path));
    info.replace(0, old->size(), *old);
  }
  int highest = LeI16(info, hf::info::kHighest);
  int active = LeI16(info, hf::info::kActive);
  bool counted = post.board >= 1 && post.board <= hf::info::kBoardCount;
  int board_active = counted ? LeI16(info, hf::info::BoardOffset(post.board)) : 0;
  if (highest >= kInt16Max || active >= kInt16Max || board_active >= kInt16Max)
    return Fail("message base is full: a message counter is at 32767");

  // A post a kill stopped after the other files grew but before MSGINFO.BBS
  // was written leaves header records numbered above the highest: they, and
  // the text and index records after theirs, are cut off, so that the base
  // never holds two messages of one number.
  // A kill can also stop the header's own write part way (the kernel ends a
  // write at a page boundary for a fatal signal): a last record cut short is
  // no message, and goes first.
  if (info_file.existed && header_file.existed && header_file.size % hf::header::kSize != 0) {
    header_file.size -= header_file.size % hf::header::kSize;
    const uint64_t records = header_file.size / hf::header::kSize;
    to_file.size = std::min<uint64_t>(to_file.size, records * hf::to_index::kSize);
    index_file.size = std::min<uint64_t>(index_file.size, records * hf::index::kSize);
    header_file.cut = to_file.cut = index_file.cut = true;
  }
  if (info_file.existed && header_file.existed) {
    int fd = open(header_file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string rec(hf::header::kSize, '\0');
    while (fd >= 0 && header_file.size >= hf::header::kSize) {
      const uint64_t last = header_file.size - hf::header::kSize;
      if (pread(fd, rec.data(), rec.size(), static_cast<off_t>(last)) != static_cast<ssize_t>(rec.size()) ||
          LeI16(rec, hf::header::kNumber) <= highest)
        break;
      const uint64_t records = last / hf::header::kSize;
      header_file.size = last;
      to_file.size = std::min<uint64_t>(to_file.size, records * hf::to_index::kSize);
      index_file.size = std::min<uint64_t>(index_file.size, records * hf::index::kSize);
      text_file.size = std::min<uint64_t>(text_file.size, uint64_t{LeU16(rec, hf::header::kFirstText)} * hf::text::kSize);
      header_file.cut = to_file.cut = index_file.cut = text_file.cut = true;
    }
    if (fd >= 0) close(fd);
  }

  HudsonPlacement at;
  at.number = highest + 1;
  uint64_t first_text = RoundedRecords(text_file.size, hf::text::kSize);
  if (first_text > std::numeric_limits<uint16_t>::max()) return Fail("message text file is full");
  at.firstText = static_cast<uint32_t>(first_text);
  at.textRecords = static_cast<int>(post.lines.size() + 1);
  uint64_t record = RoundedRecords(header_file.size + hf::header::kSize, hf::header::kSize);
  if (record > std::numeric_limits<uint32_t>::max()) return Fail("message header file is full");
  at.record = static_cast<uint32_t>(record);

  // The new bytes of every file.
  PutLeI16(info, hf::info::kLowest, 1);
  PutLeI16(info, hf::info::kHighest, static_cast<int16_t>(at.number));
  PutLeI16(info, hf::info::kActive, static_cast<int16_t>(active + 1));
  if (counted) PutLeI16(info, hf::info::BoardOffset(post.board), static_cast<int16_t>(board_active + 1));

  std::string text;
  text.reserve(static_cast<size_t>(at.textRecords) * hf::text::kSize);
  for (const auto& line : post.lines) text += HudsonTextRecord(HudsonLineText(line));
  text += HudsonTextRecord(HudsonTearText());

  std::string header(hf::header::kSize, '\0');
  namespace h = hf::header;
  PutLeI16(header, h::kNumber, static_cast<int16_t>(at.number));
  PutLeU16(header, h::kFirstText, static_cast<uint16_t>(at.firstText));
  PutLeI16(header, h::kTextRecords, static_cast<int16_t>(at.textRecords));
  PutLeU8(header, h::kMsgAttr, h::kPostedAttr);
  PutLeU8(header, h::kBoard, static_cast<uint8_t>(post.board));
  PutLenString(header, h::kTime, h::kTimeWidth, post.time.substr(0, h::kTimeWidth));
  PutLenString(header, h::kDate, h::kDateWidth, post.date.substr(0, h::kDateWidth));
  PutLenString(header, h::kTo, h::kToWidth, hf::kDoorName);
  PutLenString(header, h::kFrom, h::kFromWidth, hf::kDoorName);
  // The subject's characters are followed by a NUL inside the field.
  PutLenString(header, h::kSubject, h::kSubjectWidth, post.subject + std::string(1, '\0'));
  PutLeU8(header, h::kSubject, static_cast<uint8_t>(post.subject.size()));

  std::string to(hf::to_index::kSize, ' ');
  PutLenString(to, hf::to_index::kTo, hf::to_index::kToWidth, hf::kDoorName);

  std::string index(hf::index::kSize, '\0');
  PutLeI16(index, hf::index::kNumber, static_cast<int16_t>(at.number));
  PutLeU8(index, hf::index::kBoard, static_cast<uint8_t>(post.board));

  // Then every file is opened before any is written.
  for (auto& f : files) {
    f.fd = open(f.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (f.fd < 0) {
      HudsonPostResult r = Fail(ErrnoText(f.path));
      CloseAll(files, true);
      return r;
    }
  }
  for (auto& f : files) {
    if (f.cut && ftruncate(f.fd, static_cast<off_t>(f.size)) != 0) {
      HudsonPostResult r = Fail(ErrnoText(f.path));
      CloseAll(files, true);
      return r;
    }
  }
  const uint64_t rec = at.record - 1;
  struct Write {
    BaseFile* file;
    const std::string* bytes;
    uint64_t offset;
    std::string before;  // the bytes the write covers, read back on failure
  } writes[] = {
      // MSGINFO.BBS last: a base whose other files failed to grow keeps its old counters.
      {&text_file, &text, uint64_t{at.firstText} * hf::text::kSize, {}},
      {&header_file, &header, rec * hf::header::kSize, {}},
      {&to_file, &to, rec * hf::to_index::kSize, {}},
      {&index_file, &index, rec * hf::index::kSize, {}},
      {&info_file, &info, 0, {}},
  };
  for (auto& w : writes) {
    if (w.offset < w.file->size) {
      w.before.resize(std::min<uint64_t>(w.file->size - w.offset, w.bytes->size()));
      ssize_t got = pread(w.file->fd, w.before.data(), w.before.size(), static_cast<off_t>(w.offset));
      w.before.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
  }
  for (size_t i = 0; i < std::size(writes); ++i) {
    if (!PWriteAllFd(writes[i].file->fd, *writes[i].bytes, writes[i].offset)) {
      HudsonPostResult r = Fail(ErrnoText(writes[i].file->path));
      // A full disk leaves every file as it was: old bytes back, old length.
      for (size_t k = 0; k <= i; ++k) {
        const Write& w = writes[k];
        if (!PWriteAllFd(w.file->fd, w.before, w.offset) || ftruncate(w.file->fd, static_cast<off_t>(w.file->size)) != 0) {
        }
      }
      CloseAll(files, true);
      return r;
    }
  }
  for (auto& f : files) {
    int fd = f.fd;
    f.fd = -1;
    if (close(fd) != 0) {
      HudsonPostResult r = Fail(ErrnoText(f.path));
      CloseAll(files, false);
      return r;
    }
  }
  HudsonPostResult r;
  r.ok = true;
  r.placement = at;
  return r;
}

}  // namespace kx
