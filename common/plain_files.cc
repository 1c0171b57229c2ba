/*
 * Works on files and directory trees straight through system calls, with no state kept between
 * calls. The functions that read a whole file test the type on the descriptor they opened, not on
 * the path, so the file that was checked is the file that is read. Results come back as values,
 * with errno or a why text for the cause, and errno is saved where a cleanup call could overwrite
 * it. Tree removal is the exception: it reports nothing.
 */
#include "common/plain_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr int kLockPollMs = 20;

// Works depth first, since a directory can only be removed once it is empty. Each level reaches
// its entries through its own open descriptor, so depth costs descriptors but not path length.
// Errors are passed over: an entry that cannot be removed also leaves the directories above it in
// place.
void RemoveTreeAt(int parent_fd, const char* name) {
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(parent_fd, name, 0);
    return;
  }
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && fchmodat(parent_fd, name, 0700, 0) == 0)
    fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // A directory of mode 0500 opens without trouble, but its entries cannot be unlinked until the
    // owner has write permission.
    if ((st.st_mode & 0700) != 0700) fchmod(fd, 0700);
    if (DIR* d = fdopendir(fd)) {
      std::vector<std::string> names;
      // All names are gathered before the first removal, so the directory does not change while
      // readdir walks it.
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      for (const std::string& n : names) RemoveTreeAt(dirfd(d), n.c_str());
      closedir(d);
    } else {
      // Needed only here: after a successful fdopendir the descriptor belongs to d, and closedir
      // closes it.
      close(fd);
    }
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
}

}  // namespace

bool CopyFileRange(int in, int64_t in_at, int64_t len, int out, int64_t out_at) {
  loff_t from = in_at, to = out_at;
  const int64_t end = in_at + len;
  while (from < end) {
    // The kernel advances from and to by the bytes copied, so the loop needs no sums of its own,
    // and the fallback below resumes exactly where this one stopped.
    ssize_t n = copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<int64_t>(end - from, 1 << 30)), 0);
    if (n > 0) continue;
    if (n == 0) {
      errno = EIO;  // the source is shorter than it was a moment ago
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // this file system cannot: copy by hand
  }
  std::vector<char> buf;
  // Does nothing when the kernel copied it all; the buffer is therefore allocated only on first
  // use. With 2.5 MiB left, full reads take 1, 1 and 0.5 MiB.
  while (from < end) {
    if (buf.empty()) buf.resize(1 << 20);
    ssize_t n = pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(end - from, buf.size())), from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!PWriteAllFd(out, std::string_view(buf.data(), static_cast<size_t>(n)), to)) return false;
    from += n;
    to += n;
  }
  return true;
}

bool SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL counts as success: it is how a file system says that it cannot sync a directory.
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool IsPlainFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> PlainFilesIn(const std::string& dir, const std::function<bool(const std::string&)>& keep,
                                      int* error) {
  std::vector<std::string> names;
  if (error) *error = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (error) *error = errno;
    return names;
  }
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The name test runs first, so only names that pass it cost an lstat.
    if (keep(name) && IsPlainFile(dir + "/" + name)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Digest> FileDigest(const std::string& path, std::string* why) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat check then
  // turns it away.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = fd < 0 ? std::strerror(errno) : "not a plain file";
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  Sha256 h;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  close(fd);
  return h.Final();
}

std::optional<std::string> ReadPlain(const std::string& path, size_t max_bytes, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a plain file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    *why = NumberText(st.st_size) + " bytes, more than " + NumberText(static_cast<int64_t>(max_bytes));
    return std::nullopt;
  }
  // Read straight into a buffer of the file's size, one byte more to see
  // whether it grew.
  std::string out;
  // For a file of 100 bytes the buffer is 101: the first read can take 100 and the second returns
  // 0, which ends the loop without another resize. Only a file that grew fills the extra byte, and
  // then the buffer gains 65536.
  size_t want = static_cast<size_t>(st.st_size) + 1, got = 0;
  for (;;) {
    if (out.size() < want) out.resize(want);
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == out.size()) want = out.size() + 65536;
    // Checked again after each read, because the size test above only saw the length at opening.
    if (got > max_bytes) {
      *why = "it grew while it was read";
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  out.resize(got);
  return out;
}

bool WriteAtomic(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".new";
  if (!WriteFileBytes(temp, bytes)) return false;
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

void RemoveTree(const std::string& path) { RemoveTreeAt(AT_FDCWD, path.c_str()); }

bool WaitLock(int fd, int timeout_ms) {
  // Counts the naps, not the clock. With timeout_ms 50 it tries at 0, 20, 40 and 60, then gives
  // up; with 0 it tries once.
  for (int waited = 0;; waited += kLockPollMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= timeout_ms) return false;
    poll(nullptr, 0, kLockPollMs);
  }
}

}  // namespace kx
