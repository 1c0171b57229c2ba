/*
 * Gives two kinds of exclusive lock: LockedPath waits with flock and lets go when destroyed, while
 * TryRunLock asks once for an fcntl record lock and gives up when it is taken.
 */
#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/files.h"

namespace kx {

std::string ReplacementPath(const std::string& path) {
  std::string p = ResolvePath(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  char* target = realpath(p.c_str(), nullptr);
  // A link whose target cannot be resolved gives the link's own path.
  if (target == nullptr) return p;
  std::string out(target);
  free(target);
  return out;
}

LockedPath::LockedPath(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kDataFileMode);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        Drop();
        return;
      }
    }
    // Someone may have renamed a new file over the path while we waited.
    struct stat held, now;
    // A mismatch means the lock is on a file that has left the path, so it is dropped and the new
    // file is opened, up to 100 times.
    if (fstat(fd_, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return;
    Drop();
  }
  errno = EAGAIN;
}

LockedPath::~LockedPath() { Drop(); }

void LockedPath::Drop() {
  if (fd_ >= 0) {
    int saved = errno;
    close(fd_);  // also releases the lock
    errno = saved;
  }
  fd_ = -1;
}

int TryRunLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // Start and length 0 make the lock cover the whole file, however long it grows.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // A record lock goes as soon as the process closes any descriptor of the file, so the holder
  // must not open and close this path again during the run.
  if (fcntl(fd, F_SETLK, &whole) == 0) return fd;
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

}  // namespace kx
