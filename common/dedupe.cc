/*
 * Removes later copies of records from ufo.dat and fufo.dat, keeping the first of each identity.
 * Under the files' locks, CleanFixed and CleanFree write what is kept to memory files;
 * DedupeDatabases then journals the cleaned contents, copies them over the originals, cuts and
 * syncs those, and removes the journal. The journal must be complete before the first original is
 * overwritten, because the copy destroys the old bytes. When no record is removed, no journal is
 * written.
 */
#include "common/dedupe.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/batch_journal.h"
#include "common/files.h"
#include "common/plain_files.h"
#include "common/record_identity.h"
#include "common/sighting.h"

namespace kx {
namespace {

using Key = std::array<unsigned char, 16>;
// Uses the key's first bytes directly as the hash; they come from a digest, so no further mixing
// is done.
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h;
    memcpy(&h, k.data(), sizeof h);
    return h;
  }
};

// Whether this is the first record of its identity.
bool First(std::unordered_set<Key, KeyHash>& seen, const Digest& d) {
  // Only the digest's first 16 bytes are kept, to hold the set small; records agreeing in those
  // count as copies.
  Key k;
  memcpy(k.data(), d.data(), k.size());
  return seen.insert(k).second;
}

// Reads len bytes of fd at offset; nullopt with errno on failure.
std::optional<std::string> ReadAt(int fd, int64_t offset, int64_t len) {
  std::string b(static_cast<size_t>(len), '\0');
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // pread leaves errno alone at end of file, so a file shorter than asked for needs an error
      // of its own for the caller's message.
      if (n == 0) errno = EIO;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  return b;
}

int64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// One file's cleaned bytes, in an unlinked memory file.
struct Cleaned {
  std::string name;
  int fd = -1;  // the locked file
  int mem = -1;
  // Bytes written to mem so far, hence also where CleanFixed puts its next block; at the end, the
  // cleaned length.
  int64_t size = 0;
};

// ufo.dat's kept records into c->mem, a block at a time.
bool CleanFixed(Cleaned* c, DedupeCounts* counts) {
  // Lives across blocks, so a copy is found however far it lies from the first record.
  std::unordered_set<Key, KeyHash> seen;
  const int64_t size = SizeOf(c->fd);
  if (size < 0) return false;
  // A whole number of records, so none straddles two blocks and only the last block can end in a
  // partial one.
  constexpr int64_t kBlock = 4096 * static_cast<int64_t>(kSightingSize);
  for (int64_t at = 0; at < size; at += kBlock) {
    auto bytes = ReadAt(c->fd, at, std::min(kBlock, size - at));
    if (!bytes) return false;
    std::string kept;
    size_t i = 0;
    for (; i + kSightingSize <= bytes->size(); i += kSightingSize) {
      std::string_view r = std::string_view(*bytes).substr(i, kSightingSize);
      if (First(seen, FixedRecordIdentity(r))) {
        kept.append(r);
        ++counts->fixedKept;
      } else {
        ++counts->fixedRemoved;
      }
    }
    kept.append(*bytes, i, std::string::npos);  // a short last record stays
    if (!PWriteAllFd(c->mem, kept, c->size)) return false;
    c->size += static_cast<int64_t>(kept.size());
  }
  return true;
}

// fufo.dat's bytes without the later copies into c->mem.
bool CleanFree(Cleaned* c, DedupeCounts* counts) {
  const int64_t size = SizeOf(c->fd);
  if (size < 0) return false;
  auto bytes = ReadAt(c->fd, 0, size);
  if (!bytes) return false;
  std::unordered_set<Key, KeyHash> seen;
  std::string kept;
  // End of the last removed record; bytes from here on are not copied yet. Removing 50 bytes at
  // offset 100 of a 200-byte file copies 0 to 100, moves this to 150, and the final append adds
  // the last 50. Text between records is thus kept.
  size_t at = 0;
  for (const FreeFormSpan& s : FreeFormSpans(*bytes)) {
    if (First(seen, s.identity)) {
      ++counts->freeKept;
      continue;
    }
    ++counts->freeRemoved;
    kept.append(*bytes, at, s.offset - at);
    at = s.offset + s.length;
  }
  kept.append(*bytes, at, std::string::npos);
  if (!PWriteAllFd(c->mem, kept, 0)) return false;
  c->size = static_cast<int64_t>(kept.size());
  return true;
}

}  // namespace

// The counts are filled during cleaning, before a file is changed, so after a false return they
// need not match what is on disk.
bool DedupeDatabases(const std::string& dir, DedupeCounts* counts, std::string* why) {
  *counts = {};
  // Reads errno, so it must be called before anything else can change it.
  auto fail = [&](const std::string& what) {
    *why = what + ": " + std::strerror(errno);
    return false;
  };
  const std::string fixed = ResolvePath(dir + "/ufo.dat"), free = ResolvePath(dir + "/fufo.dat");
  const bool have_fixed = IsPlainFile(fixed), have_free = IsPlainFile(free);
  if (!have_fixed && !have_free) {
    *why = "no ufo.dat or fufo.dat in " + dir;
    return false;
  }
  // ufo.dat's lock guards the journal, so it is taken (and the file made) in any case.
  std::vector<std::string> names = {have_fixed ? BaseOf(fixed) : kLockOrder[0]};
  if (have_free) names.push_back(BaseOf(free));
  LockSet locks(dir, names);
  if (!locks.ok()) {
    *why = locks.error();
    return false;
  }
  std::vector<Cleaned> files;
  // Closes the memory files on every return path. Declared after files and locks, it runs before
  // either is destroyed.
  struct Closer {
    std::vector<Cleaned>& files;
    ~Closer() {
      for (const Cleaned& c : files)
        if (c.mem >= 0) close(c.mem);
    }
  } closer{files};
  for (size_t i = 0; i < names.size(); ++i) {
    // A ufo.dat made just for its lock has nothing to clean. Index 0 is ufo.dat in any case, which
    // the choice of cleaner below relies on.
    if (i == 0 && !have_fixed) continue;
    Cleaned c;
    c.name = names[i];
    c.fd = locks.fd(names[i]);
    c.mem = memfd_create("kxdedupe", MFD_CLOEXEC);
    // Stored before the checks so that Closer sees the descriptor; the cleaner must then fill the
    // stored copy, not c.
    files.push_back(c);
    if (c.mem < 0) return fail("cannot make room for the cleaned " + c.name);
    if (!((i == 0 ? CleanFixed : CleanFree)(&files.back(), counts))) return fail("cannot read " + c.name);
  }
  std::vector<JournalEntry> entries;
  for (const Cleaned& c : files) {
    // Cleaning only drops bytes, so an equal size means equal contents.
    if (c.size == SizeOf(c.fd)) continue;  // nothing removed
    JournalEntry e;
    e.kind = JournalEntry::Kind::kPut;
    e.name = c.name;
    e.offset = 0;
    // The payload is the whole new file, so settling writes it from offset 0 and cuts the file to
    // the same length.
    e.bytes = e.length = c.size;
    e.sourceFd = c.mem;
    entries.push_back(e);
  }
  if (entries.empty()) return true;
  if (!locks.BeginChange(entries)) return fail("cannot write the batch journal in " + dir);
  for (const Cleaned& c : files) {
    if (c.size == SizeOf(c.fd)) continue;
    // The cleaned bytes are fewer than the old ones, so the copy fits and the cut drops the old
    // tail. The sync has to come before EndChange, since without the journal nothing could finish
    // a half-written file.
    if (!(CopyFileRange(c.mem, 0, c.size, c.fd, 0) && ftruncate(c.fd, static_cast<off_t>(c.size)) == 0 &&
          fdatasync(c.fd) == 0)) {
      // Undo makes calls of its own that may change errno, and the message must name the first
      // failure.
      int saved = errno;
      // The journal finishes the change, now or at the next lock.
      locks.Undo();
      errno = saved;
      return fail("cannot write " + c.name);
    }
  }
  if (!locks.EndChange()) return fail("cannot remove the batch journal in " + dir);
  return true;
}

}  // namespace kx
