/*
 * Loads a whole drop file into memory under a size limit, judges whether its bytes are text, and
 * writes changed bytes back to the same path. Reading reports failure through a DropFileProblem,
 * while rewriting throws with the caller's location in the error. Both resolve the path first and
 * check the file's kind on the opened descriptor. A rewrite tries a renamed copy and, when none
 * can be set up, overwrites the open file in place.
 */
#include "dropfiles/drop_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "framework/errors.h"

namespace kx {
namespace {

constexpr int kAccessError = 75;

// Closes the descriptor however the write-back ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Gives up the descriptor before closing, so the destructor cannot close the same number again.
  // The result matters because a write error can surface as late as close.
  bool Close() {
    int f = fd;
    fd = -1;
    return close(f) == 0;
  }
};

std::string KindText(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

[[noreturn]] void NotPlain(mode_t mode, const std::string& path, int location) {
  throw DoorError(kAccessError, location, "is " + KindText(mode) + ", not a plain file", path);
}

std::string DirectoryOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Replaces p by a copy given st's mode, owner and group; false (nothing changed)
// when the copy cannot be made or given them. Throws when writing it fails.
bool ReplaceByRename(const std::string& p, const struct stat& st, const std::string& bytes,
                     const std::string& path, int location) {
  // The copy is made beside p because rename cannot cross file systems.
  std::string temp = p + ".XXXXXX";
  Fd f;
  f.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (f.fd < 0) return false;
  // The owner goes first, since changing it can clear the set-user-ID and set-group-ID bits that
  // fchmod then restores.
  if (fchown(f.fd, st.st_uid, st.st_gid) != 0 || fchmod(f.fd, st.st_mode & 07777) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The data must be on disk before the rename, or a crash could leave p naming an incomplete
  // file.
  bool ok = WriteAllFd(f.fd, bytes) && fsync(f.fd) == 0;
  int err = errno;
  ok = f.Close() && ok;
  if (ok && rename(temp.c_str(), p.c_str()) == 0) return true;
  if (ok) err = errno;
  unlink(temp.c_str());
  errno = err;
  ThrowFileError(location, path);
}

}  // namespace

// The share is tested by multiplying: one control byte in 55 gives 32 <= 55 and passes, two in 16
// give 64 > 16 and fail. Below 32 bytes a single one already fails, and empty input passes. Bytes
// from 0x80 up count as text.
std::string TextProblem(std::string_view bytes) {
  size_t controls = 0, first = 0;
  bool nul = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == 0x1A || b == 0x1B) continue;
    if (controls++ == 0) first = i;
    nul = nul || b == 0;
  }
  // A stray control byte in a caller's name is still text; a NUL or many are not.
  if (!nul && controls * kMaxControlShare <= bytes.size()) return "";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[first]));
  return std::string("is not a text file (the byte ") + hex + " at offset " + std::to_string(first) + ")";
}

bool ReadWholeDropFile(const std::string& path, size_t max_bytes, std::string* bytes, DropFileProblem* problem) {
  std::string p = ResolvePath(path);
  // Non-blocking: opening a FIFO must not wait for a writer.
  Fd f;
  f.fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (f.fd < 0 || fstat(f.fd, &st) != 0) {
    *problem = {53, std::strerror(errno)};
    return false;
  }
  // A directory opens read-only without error, so the kind must be checked before the size means
  // anything.
  if (!S_ISREG(st.st_mode)) {
    *problem = {kAccessError, "is " + KindText(st.st_mode) + ", not a plain file"};
    return false;
  }
  auto too_large = [&](uint64_t size) {
    *problem = {kAccessError, "is " + std::to_string(size) + " bytes, more than such a drop file can be (" +
                                  std::to_string(max_bytes) + ")"};
    return false;
  };
  // A file already too large is refused before *bytes is touched; a failure inside the loop leaves
  // *bytes partly filled.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large(static_cast<uint64_t>(st.st_size));
  bytes->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *problem = {57, std::strerror(errno)};
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    if (bytes->size() > max_bytes) return too_large(bytes->size());  // it grew while read
  }
  return true;
}

void RewriteDropFile(const std::string& path, const std::string& bytes, int location) {
  std::string p = ResolvePath(path);
  struct stat link {};
  // lstat looks at the name itself, so that a symbolic link can be told from its target further
  // down.
  if (lstat(p.c_str(), &link) != 0) {
    if (errno != ENOENT) ThrowFileError(location, path);
    // Gone since the door read it: a new file, as the BBS would write it.
    if (!ReplaceFileBytes(p, bytes)) ThrowFileError(location, path);
    return;
  }
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) ThrowFileError(location, path);
  if (!S_ISREG(st.st_mode)) NotPlain(st.st_mode, path, location);
  // Tested on the mode bits, since a privileged process could open the file for writing regardless
  // of them.
  if ((st.st_mode & 0222) == 0) throw DoorError(kAccessError, location, "the drop file is read-only", path);
  Fd f;
  // Opened even when a rename will follow: renaming needs rights on the directory alone, so this
  // shows that the door may write the file itself.
  f.fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS)
      throw DoorError(kAccessError, location, std::strerror(err), path);
    errno = err;
    ThrowFileError(location, path);
  }
  // The name may lead elsewhere since stat, so kind, size, mode and owner are taken again from the
  // open descriptor.
  if (fstat(f.fd, &st) != 0) ThrowFileError(location, path);
  if (!S_ISREG(st.st_mode)) NotPlain(st.st_mode, path, location);

  // Renaming over a symbolic link would replace the link and leave its target old. AT_EACCESS asks
  // with the effective IDs, the ones file operations use.
  bool may_rename = !S_ISLNK(link.st_mode) && faccessat(AT_FDCWD, DirectoryOf(p).c_str(), W_OK, AT_EACCESS) == 0;
  // False means the file is still as it was; a failed write throws instead and never reaches the
  // in-place path.
  if (may_rename && ReplaceByRename(p, st, bytes, path, location)) return;

  const uint64_t old_size = static_cast<uint64_t>(st.st_size);
  // Growing from 5 to 22 bytes writes 17 at offset 5, then 5 at offset 0, so the space is claimed
  // while the old bytes are untouched.
  if (bytes.size() > old_size) {
    std::string_view tail(bytes.data() + old_size, bytes.size() - old_size);
    if (!PWriteAllFd(f.fd, tail, static_cast<int64_t>(old_size))) {
      int err = errno;
      // Cut back what went in, so the old file is whole again.
      const bool cut_back = ftruncate(f.fd, static_cast<off_t>(old_size)) == 0;
      errno = err;
      ThrowFileError(location, cut_back ? path : path + " (left longer than it was)");
    }
  }
  std::string_view head(bytes.data(), std::min<uint64_t>(bytes.size(), old_size));
  if (!PWriteAllFd(f.fd, head, 0)) ThrowFileError(location, path);
  if (bytes.size() < old_size && ftruncate(f.fd, static_cast<off_t>(bytes.size())) != 0)
    ThrowFileError(location, path);
  if (fsync(f.fd) != 0) ThrowFileError(location, path);
  if (!f.Close()) ThrowFileError(location, path);
}

}  // namespace kx
