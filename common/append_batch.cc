#include "common/append_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <cstring>

#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/plain_files.h"

namespace kx {

AppendBatch::AppendBatch(std::string path, KeepRule keep) : path_(std::move(path)), keep_(std::move(keep)) {}

AppendBatch::~AppendBatch() { Reset(); }

void AppendBatch::Reset() {
  for (int fd : fds_) close(fd);
  fds_.clear();
  pieces_.clear();
  // The scratch descriptor was in fds_ and is now closed, so the next Spill must open a new one.
  spill_ = -1;
  spilled_ = 0;
  buffer_.clear();
}

int64_t AppendBatch::size() const {
  int64_t n = static_cast<int64_t>(buffer_.size());
  for (const Piece& p : pieces_) n += p.len;
  return n;
}

bool AppendBatch::AddFile(int fd, int64_t offset, int64_t len) {
  if (len <= 0) return true;
  // What was gathered before goes first.
  if (!buffer_.empty() && !Spill()) return false;
  // The duplicate shares its file position with fd, which does no harm because CopyBytes reads at
  // explicit offsets.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  fds_.push_back(own);
  pieces_.push_back({own, offset, len});
  return true;
}

bool AppendBatch::Add(std::string_view bytes) {
  const size_t before = buffer_.size();
  buffer_.append(bytes);
  // A failed Spill leaves buffer_ as it was, which is what lets the line below cut off just the
  // new bytes.
  if (buffer_.size() < spillAt_ || Spill()) return true;
  buffer_.resize(before);  // bytes that cannot be kept are not in the batch at all
  return false;
}

bool AppendBatch::Take(std::string&& bytes) {
  if (!buffer_.empty()) return Add(std::string_view(bytes));
  buffer_ = std::move(bytes);
  if (buffer_.size() < spillAt_ || Spill()) return true;
  buffer_.clear();
  return false;
}

bool AppendBatch::Spill() {
  if (spill_ < 0) {
    std::string dir = DirOf(ReplacementPath(path_));
    // Where O_TMPFILE fails, a named file is made and unlinked at once; either way the space is
    // freed when the descriptor closes.
    spill_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_ < 0) {
      std::string temp = dir + "/.kxbatch.XXXXXX";
      spill_ = mkostemp(temp.data(), O_CLOEXEC);
      if (spill_ < 0) return false;
      unlink(temp.c_str());
    }
    fds_.push_back(spill_);
  }
  // On failure neither spilled_ nor pieces_ has moved, so a retry writes over the same range.
  if (!PWriteAllFd(spill_, buffer_, spilled_)) return false;
  // Runs of spilled bytes next to each other are one piece.
  int64_t n = static_cast<int64_t>(buffer_.size());
  if (!pieces_.empty() && pieces_.back().fd == spill_) {
    pieces_.back().len += n;
  } else {
    pieces_.push_back({spill_, spilled_, n});
  }
  spilled_ += n;
  buffer_.clear();
  return true;
}

bool AppendBatch::WriteAt(int fd, int64_t at) const {
  for (const Piece& piece : pieces_) {
    if (!CopyFileRange(piece.fd, piece.offset, piece.len, fd, at)) return false;
    at += piece.len;
  }
  return PWriteAllFd(fd, buffer_, at);
}

bool AppendBatch::Commit() { return CommitBatches({this}); }

bool CommitBatches(const std::vector<AppendBatch*>& batches, AppliedStore* store, std::string* why) {
  std::string local;
  std::string& error = why ? *why : local;
  std::string dir = store ? store->dir() : batches.empty() ? "." : DirOf(ResolvePath(batches[0]->path()));
  std::vector<std::string> names{kLockOrder[0]};
  for (AppendBatch* b : batches) names.push_back(BaseOf(ResolvePath(b->path())));
  if (store) names.push_back(kAppliedStoreName);
  bool any = store && store->pending() > 0;
  for (AppendBatch* b : batches) any = any || b->size() > 0;
  if (!any) return true;
  LockSet locks(dir, names);
  if (!locks.ok()) {
    error = locks.error();
    return false;
  }
  auto fail = [&](const std::string& what) {
    int saved = errno;
    error = what + ": " + std::strerror(saved);
    errno = saved;
    return false;
  };
  // What each file is, and how the change is undone.
  struct Part {
    AppendBatch* batch;
    int fd;
    int64_t size, at, pad;
  };
  std::vector<Part> parts;
  std::vector<JournalEntry> entries;
  for (AppendBatch* b : batches) {
    if (b->size() == 0) continue;
    std::string name = BaseOf(ResolvePath(b->path()));
    int fd = locks.fd(name);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return fail("cannot look at " + b->path());
    int64_t size = static_cast<int64_t>(st.st_size);
    int64_t keep = b->keep_ ? std::max<int64_t>(b->keep_(size), 0) : size;
    int64_t at = std::min(keep, size);
    Part p{b, fd, size, at, keep - at};
    JournalEntry e;
    e.name = name;
    e.length = at;
    e.batch = p.pad + b->size();
    entries.push_back(e);
    parts.push_back(p);
  }
  std::string storeBytes;
  int storeFd = -1;
  int64_t storeAt = 0;
  if (store && store->pending() > 0) {
    storeFd = locks.fd(kAppliedStoreName);
    // A new store is shared as ufo.dat is: the same group and permissions,
    // so whoever may settle a change of ufo.dat may cut the store back too.
    struct stat st, dat;
    if (storeFd >= 0 && fstat(storeFd, &st) == 0 && st.st_size == 0 && fstat(locks.fd(kLockOrder[0]), &dat) == 0) {
      if (fchown(storeFd, static_cast<uid_t>(-1), dat.st_gid) != 0) {
      }
      fchmod(storeFd, dat.st_mode & 0666);
    }
    auto bytes = storeFd < 0 ? std::nullopt : store->PrepareAppend(locks, &storeAt);
    if (!bytes) return fail("cannot prepare " + store->path());
    storeBytes = std::move(*bytes);
    JournalEntry e;
    e.name = kAppliedStoreName;
    e.length = storeAt;
    e.batch = static_cast<int64_t>(storeBytes.size());
    entries.push_back(e);
  }
  if (!locks.BeginChange(entries)) return fail("cannot write the batch journal in " + dir);
  std::string failed;
  // Every file's writeback is started before the first is waited for, so the
  // files go to the disk together; each is still synced before the journal goes.
  auto startWriteback = [](int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); };
  for (const Part& p : parts) {
    // A torn record that does not count is overwritten; one that does is padded.
    bool ok = (p.size <= p.at || ftruncate(p.fd, static_cast<off_t>(p.at)) == 0) &&
              (p.pad == 0 || PWriteAllFd(p.fd, std::string(static_cast<size_t>(p.pad), ' '), p.at)) &&
              p.batch->WriteAt(p.fd, p.at + p.pad);
    if (!ok) {
      failed = "cannot append to " + p.batch->path();
      break;
    }
    startWriteback(p.fd);
  }
  if (failed.empty() && storeFd >= 0) {
    if (PWriteAllFd(storeFd, storeBytes, storeAt))
      startWriteback(storeFd);
    else
      failed = "cannot append to " + store->path();
  }
  // Their writes are waited for before the first sync, which then carries
  // every file's new length in one commit of the filesystem's journal; the
  // syncs after it find little left to do.
  std::vector<int> written;
  if (failed.empty()) {
    for (const Part& p : parts) written.push_back(p.fd);
    if (storeFd >= 0) written.push_back(storeFd);
  }
  for (int fd : written)
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  for (const Part& p : parts)
    if (failed.empty() && fdatasync(p.fd) != 0) failed = "cannot append to " + p.batch->path();
  if (failed.empty() && storeFd >= 0 && fdatasync(storeFd) != 0) failed = "cannot append to " + store->path();
  if (failed.empty() && !locks.EndChange()) failed = "cannot remove the batch journal in " + dir;
  if (!failed.empty()) {
    int saved = errno;
    // Rolled back now; when even that fails the journal stays for the next locker.
    locks.Undo();
    errno = saved;
    return fail(failed);
  }
  for (const Part& p : parts) p.batch->Reset();
  if (store) store->Committed();
  return true;
}

}  // namespace kx
