/*
 * Turns sightings into fixed 207-byte records and back, and reads, appends, overwrites and deletes
 * those records in a file. The field table drives fitting, packing and unpacking, so they share
 * one layout. The file has no header, so each operation works out the record count from the file's
 * current size. Readers take no lock and use positioned reads, either one record at a time or in
 * blocks through VisitRecords. Append, overwrite and delete first get a locked descriptor and then
 * measure the file through it.
 */
#include "common/sighting.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "common/batch_journal.h"
#include "common/files.h"
#include "common/plain_files.h"
#include "common/text.h"

namespace kx {

// Each offset is the sum of the widths before it, and the last row ends at 130 + 77 = 207.
// PackSighting goes by row order and widths alone, while UnpackSighting goes by offsets, so a gap
// or a swapped row would make them disagree. sighting_search.cc repeats some of these offsets as
// plain numbers.
const std::array<SightingField, 10> kSightingFields = {{
    {0, 25, &SightingRecord::shape, "UFO Shape"},
    {25, 10, &SightingRecord::dateSighted, "Date Sighted"},
    {35, 25, &SightingRecord::cityCounty, "City/County"},
    {60, 10, &SightingRecord::state, "State"},
    {70, 10, &SightingRecord::timeSighted, "Time"},
    {80, 5, &SightingRecord::hynekClass, "Hynek Classification"},
    {85, 15, &SightingRecord::witnesses, "Witnesses"},
    {100, 15, &SightingRecord::sound, "Sound"},
    {115, 15, &SightingRecord::duration, "Duration"},
    {130, 77, &SightingRecord::comments, "Comments"},
}};

namespace {

// Reads record-sized work in blocks of this many records.
constexpr size_t kBlockRecords = 1024;

// The -1 of a failed fstat becomes a count of 0 in SightingCountForSize. Append and delete test
// for it themselves, because they compute file positions from the size.
int64_t FileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Loops because pread may return fewer bytes than asked, so a result below len means the file
// ended there. The position is passed with each call and the descriptor's own offset is never
// used, which lets several threads read through one fd.
ssize_t PReadFull(int fd, char* buf, size_t len, off_t at) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, buf + got, len - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// A delete's private copy is named <file>.kxdel.XXXXXX.

}  // namespace

std::string FitField(std::string_view value, size_t width) {
  std::string out(value.substr(0, std::min(value.size(), width)));
  out.resize(width, ' ');
  return out;
}

// Gives the record as it would read back after packing, so it can be compared with one from a
// file.
SightingRecord FittedSighting(const SightingRecord& r) {
  SightingRecord out;
  for (const auto& f : kSightingFields) out.*f.member = FitField(r.*f.member, f.width);
  return out;
}

SightingRecord PrintableSighting(const SightingRecord& r) {
  SightingRecord out;
  // Fitting comes after dropping, since dropped bytes shorten the value and the blanks must
  // restore its width.
  for (const auto& f : kSightingFields) out.*f.member = FitField(DropControlBytes(r.*f.member), f.width);
  return out;
}

void AppendPrintableSightings(std::string_view records, std::string* out) {
  // Bytes after the last whole record are not copied.
  for (size_t at = 0; at + kSightingSize <= records.size(); at += kSightingSize) {
    std::string_view r = records.substr(at, kSightingSize);
    if (!HasControlBytes(r)) {
      out->append(r);
    } else {
      // Going through the fields keeps a dropped byte from shifting the fields after it; the
      // blanks are added at the end of its own field.
      out->append(PackSighting(PrintableSighting(UnpackSighting(r))));
    }
  }
}

std::string PackSighting(const SightingRecord& r) {
  std::string out;
  out.reserve(kSightingSize);
  for (const auto& f : kSightingFields) out += FitField(r.*f.member, f.width);
  return out;
}

SightingRecord UnpackSighting(std::string_view bytes) {
  SightingRecord r;
  for (const auto& f : kSightingFields) {
    // substr throws when the offset lies past the end, hence the test. Of a 100-byte record,
    // witnesses (85 to 99) is read in full, and sound, duration and comments come out blank.
    std::string_view part = f.offset < bytes.size() ? bytes.substr(f.offset, f.width) : std::string_view();
    r.*f.member = FitField(part, f.width);
  }
  return r;
}

int64_t SightingCountForSize(int64_t size) {
  if (size <= 0) return 0;
  // Half of 207 is 103 in whole numbers, so a tail counts from 104 bytes: 310 bytes give 413 / 207
  // = 1 record, 311 give 414 / 207 = 2.
  return (size + static_cast<int64_t>(kSightingSize) / 2) / static_cast<int64_t>(kSightingSize);
}

SightingFile::~SightingFile() { Close(); }

bool SightingFile::Open(const std::string& path) {
  Close();
  fd_ = open(ResolvePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kDataFileMode);
  // A file that may not be written can still be read. A directory is kept out of this second try
  // because opening one read-only succeeds.
  if (fd_ < 0 && errno != EISDIR) fd_ = open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    Close();
    // Set after Close, which could change errno; every kind of non-regular file is reported this
    // way.
    errno = EISDIR;
  }
  return fd_ >= 0;
}

int64_t SightingFile::Count() const { return fd_ < 0 ? 0 : SightingCountForSize(FileSize(fd_)); }

std::optional<SightingRecord> SightingFile::Read(int64_t n) const {
  if (fd_ < 0 || n < 1 || n > Count()) return std::nullopt;
  char buf[kSightingSize];
  // For a short last record fewer bytes arrive, and UnpackSighting fills in the blanks.
  ssize_t got = PReadFull(fd_, buf, sizeof buf, static_cast<off_t>((n - 1) * kSightingSize));
  if (got < 0) return std::nullopt;
  return UnpackSighting(std::string_view(buf, static_cast<size_t>(got)));
}

void SightingFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

// The file of path, opened for reading as every sighting read opens it (a
// missing file is created empty first); closed when it goes.
struct SightingReader {
  // SightingFile also turns away anything but a regular file. When either open fails, fd stays -1,
  // which callers must test.
  explicit SightingReader(const std::string& path) {
    SightingFile created;
    if (!created.Open(path)) return;
    created.Close();
    fd = open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~SightingReader() {
    if (fd >= 0) close(fd);
  }
  SightingReader(const SightingReader&) = delete;
  SightingReader& operator=(const SightingReader&) = delete;
  int fd = -1;
};

// Visits records n..last of fd in blocks of block_records, as
// ForEachSightingBlock does; a file that ends sooner ends the visit there.
// False with errno set when a read fails.
bool VisitRecords(int fd, int64_t n, int64_t last, size_t block_records,
                  const std::function<bool(int64_t, std::string_view)>& visit) {
  std::vector<char> buf(block_records * kSightingSize);
  while (n <= last) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block_records), last - n + 1)) *
                        kSightingSize;
    ssize_t got = PReadFull(fd, buf.data(), want, static_cast<off_t>(n - 1) * static_cast<off_t>(kSightingSize));
    if (got < 0) return false;
    const size_t whole = static_cast<size_t>(got) / kSightingSize;
    const size_t tail = static_cast<size_t>(got) % kSightingSize;
    // A visitor that stops early is no failure, so the result is still true.
    if (whole > 0 && !visit(n, std::string_view(buf.data(), whole * kSightingSize))) return true;
    n += static_cast<int64_t>(whole);
    if (static_cast<size_t>(got) < want) {
      // A short last record that still counts is seen padded with blanks.
      if (tail > 0 && n <= last) {
        // For a 311-byte file, last is 2: one whole record is visited, n becomes 2 and the
        // 104-byte tail is padded. In a 310-byte file last is 1, and the tail is not even asked
        // for.
        std::string padded(buf.data() + whole * kSightingSize, tail);
        padded.resize(kSightingSize, ' ');
        visit(n, padded);
      }
      break;
    }
  }
  return true;
}

}  // namespace

bool ForEachSightingBlock(const std::string& path,
                          const std::function<bool(int64_t first, std::string_view records)>& visit) {
  SightingReader in(path);
  // The count is taken once, so records appended during the visit are not seen.
  return in.fd >= 0 && VisitRecords(in.fd, 1, SightingCountForSize(FileSize(in.fd)), kBlockRecords, visit);
}

size_t SightingReadParts() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<size_t>(std::clamp(cores, 1, 4));
}

// visit runs on several threads at once, so anything its parts share needs its own protection.
bool ForEachSightingBlockInParts(const std::string& path, size_t parts,
                                 const std::function<void(size_t part, int64_t first, std::string_view records)>& visit) {
  SightingReader in(path);
  if (in.fd < 0) return false;
  const int64_t count = SightingCountForSize(FileSize(in.fd));
  const int64_t blocks = (count + static_cast<int64_t>(kBlockRecords) - 1) / static_cast<int64_t>(kBlockRecords);
  // At least one part runs even for an empty file; its range is then 1..0 and nothing is visited.
  const int64_t used = std::max<int64_t>(1, std::min<int64_t>(static_cast<int64_t>(parts), blocks));
  std::vector<int> errors(static_cast<size_t>(used), 0);
  auto run = [&](int64_t p) {
    // Part p holds blocks [p * blocks / used, (p + 1) * blocks / used).
    const int64_t first = p * blocks / used * static_cast<int64_t>(kBlockRecords) + 1;
    // With 5000 records and 4 parts there are 5 blocks: parts 0 to 2 take one each and part 3
    // takes two, records 3073 to 5000. The min trims the last block, which would otherwise end at
    // 5120.
    const int64_t last = std::min(count, (p + 1) * blocks / used * static_cast<int64_t>(kBlockRecords));
    // The parts share one block's worth of memory between them.
    const size_t block_records = std::max<size_t>(1, kBlockRecords / static_cast<size_t>(used));
    const bool ok = VisitRecords(in.fd, first, last, block_records, [&](int64_t n, std::string_view records) {
      visit(static_cast<size_t>(p), n, records);
      return true;
    });
    // errno belongs to each thread, so it is saved here for the caller. Every part writes only its
    // own slot, and EIO stands in for a zero errno so that a failure is not taken for success.
    errors[static_cast<size_t>(p)] = ok ? 0 : (errno != 0 ? errno : EIO);
  };
  std::vector<std::thread> threads;
  for (int64_t p = 1; p < used; ++p) threads.emplace_back(run, p);
  run(0);
  // The threads use this function's locals by reference, so all must end before it returns or
  // reads errors.
  for (std::thread& t : threads) t.join();
  for (int e : errors)
    if (e != 0) return errno = e, false;
  return true;
}

bool ForEachSighting(const std::string& path, const std::function<bool(int64_t, std::string_view)>& visit) {
  return ForEachSightingBlock(path, [&](int64_t first, std::string_view records) {
    // The padded last record comes as a block of its own, so each piece handed on is exactly 207
    // bytes.
    for (size_t i = 0; i < records.size() / kSightingSize; ++i)
      if (!visit(first + static_cast<int64_t>(i), records.substr(i * kSightingSize, kSightingSize))) return false;
    return true;
  });
}

AppendBatch SightingBatch(const std::string& path) {
  // Maps the file's size to where whole records end: 311 bytes give 414, 310 give 207.
  return AppendBatch(path, [](int64_t size) { return SightingCountForSize(size) * static_cast<int64_t>(kSightingSize); });
}

int64_t CountSightings(const std::string& path) {
  SightingFile f;
  if (!f.Open(path)) return -1;
  return f.Count();
}

bool AppendSighting(const std::string& path, const SightingRecord& r) {
  // The same locks as a batch's, so a batch a crash stopped is settled first.
  std::string p = ResolvePath(path);
  LockSet locks(DirOf(p), {BaseOf(p)});
  if (!locks.ok()) return false;
  int fd = locks.fd(BaseOf(p));
  int64_t size = FileSize(fd);
  if (size < 0) return false;
  off_t at = static_cast<off_t>(SightingCountForSize(size) * static_cast<int64_t>(kSightingSize));
  // A short last record that counts (a writer killed in the middle of its
  // write) is first made whole with the blanks readers already show for it.
  std::string bytes = PackSighting(r);
  // At 311 bytes the record belongs at 414, so 103 blanks go before it and the write starts at
  // 311. At 310 bytes it belongs at 207 and covers the tail.
  if (at > size) {
    bytes.insert(0, static_cast<size_t>(at - size), ' ');
    at = static_cast<off_t>(size);
  }
  if (!PWriteAllFd(fd, bytes, at)) {
    // ftruncate may change errno, and the caller needs the reason the write failed.
    int saved = errno;
    // No torn record is left behind: the file goes back to its old length.
    if (ftruncate(fd, static_cast<off_t>(std::max<int64_t>(size, 0))) != 0) {
    }
    errno = saved;
    return false;
  }
  return true;
}

bool WriteSighting(const std::string& path, int64_t n, const SightingRecord& r) {
  LockedPath f(ResolvePath(path));
  if (!f.ok()) return false;
  // Checked after the lock is taken, so the count is the one the write relies on. Overwriting a
  // short last record also makes it whole.
  if (n < 1 || n > SightingCountForSize(FileSize(f.fd()))) {
    errno = ERANGE;
    return false;
  }
  return PWriteAllFd(f.fd(), PackSighting(r), static_cast<off_t>((n - 1) * static_cast<int64_t>(kSightingSize)));
}

bool DeleteSighting(const std::string& path, int64_t n) {
  std::string p = ResolvePath(path);
  const std::string name = BaseOf(p);
  LockSet locks(DirOf(p), {kLockOrder[0], name});
  if (!locks.ok()) return false;
  int fd = locks.fd(name);
  int64_t size = FileSize(fd);
  if (size < 0) return false;
  if (n < 1 || n > SightingCountForSize(size)) return true;
  // The later records move down over record n in place. The journal holds
  // them first, so a stop at any point is finished by whoever locks next.
  const int64_t from = (n - 1) * static_cast<int64_t>(kSightingSize);
  // A short last record ends at the file's end: deleting record 2 of 311 bytes gives from 207, to
  // 311, nothing to move and a new length of 207.
  const int64_t to = std::min<int64_t>(n * static_cast<int64_t>(kSightingSize), size);
  JournalEntry e;
  e.kind = JournalEntry::Kind::kPut;
  e.name = name;
  e.offset = from;
  e.bytes = size - to;
  e.length = size - (to - from);
  e.sourceFd = fd;
  e.sourceAt = to;
  // Must come before the copy, which overwrites the very bytes it moves; a half-done move could
  // not be repeated from the file alone.
  if (!locks.BeginChange({e})) return false;
  // The change is ended only once the move and the cut have been synced.
  bool ok = CopyFileRange(fd, to, size - to, fd, from) && ftruncate(fd, static_cast<off_t>(e.length)) == 0 &&
            fdatasync(fd) == 0;
  if (ok && locks.EndChange()) return true;
  // The journal finishes the delete, now or else at the next lock.
  return locks.Undo();
}

}  // namespace kx
