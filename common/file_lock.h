// Exclusive locks on shared database files. Every writer of ufo.dat, fufo.dat
// and the door's queue files takes flock() on the file itself (in the order
// batch_journal.h sets). The databases are changed in place; the relay claims
// a queue file by renaming it away while holding its lock, so a writer that
// was waiting must look again after it gets its lock.
#pragma once

#include <string>

namespace kx {

// The path a replacement of the file at path must be renamed to: the path
// found without regard to case and, when that is a symbolic link, the file it
// leads to, so that a sysop's link to a database elsewhere stays a link.
std::string ReplacementPath(const std::string& path);

// An open, exclusively locked file that is still the one at its path when the
// lock is granted. Created (kDataFileMode cut by the umask) when missing. The lock lasts as long as the
// object.
class LockedPath {
 public:
  // Opens and locks path (already resolved); ok() is false with errno set on failure.
  explicit LockedPath(const std::string& path);
  ~LockedPath();
  LockedPath(const LockedPath&) = delete;
  LockedPath& operator=(const LockedPath&) = delete;
  // The descriptor (read and write), or -1.
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  void Drop();
  int fd_ = -1;
};

// Takes the lock of a batch run at path (created 0600 when missing), without
// waiting: the open descriptor, or -1 with errno set (EAGAIN or EACCES while
// another process holds it). It is a record lock of this process, not of the
// descriptor: a child forked to run an archiver never holds it, so a run
// killed while it starts one leaves the lock free at once. It lasts until
// the descriptor is closed or the process ends.
int TryRunLock(const std::string& path);

}  // namespace kx
