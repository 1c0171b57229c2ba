/*
 * Finds files by name without regard to case and reads, writes or replaces them whole. The
 * whole-file functions pass their path through ResolvePath, which matches it component by
 * component against the directories on disk. Truncating and appending share WriteWithFlags, while
 * ReplaceFileBytes fills a temporary file and renames it. The writing helpers keep the errno of
 * the first failure over their clean-up calls, so the caller can report the cause.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace kx {
namespace {

// lstat looks at the name itself, so a link that leads nowhere still counts as existing.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case.
std::optional<std::string> MatchInDir(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool WriteWithFlags(std::string_view path, std::string_view bytes, int flags) {
  std::string p = ResolvePath(path);
  int fd = open(p.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, bytes);
  int saved = errno;
  // close can report a write error that write did not, so its failure counts too; after a failed
  // write the earlier errno is put back instead.
  if (close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace

mode_t CurrentUmask() {
  // Linux shows it in /proc; elsewhere (or without /proc) it is set and put back.
  if (auto status = ReadFileBytes("/proc/self/status", 1 << 16)) {
    // The leading line feed ties the label to the start of a line.
    size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      mode_t mask = 0;
      // The label with its line feed is 7 characters, and the eighth is the tab after it.
      size_t i = at + 8;
      while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
      // The digits are octal: 0022 is read as 2 * 8 + 2 = 18, which is octal 022. Without a digit,
      // any stays false and the fallback below is used.
      bool any = false;
      for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i, any = true)
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>((*status)[i] - '0'));
      if (any) return mask & 0777;
    }
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string ResolvePath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  // A path that exists as written is returned before any directory is searched, so an exact name
  // wins over one that differs in case.
  if (p.empty() || Exists(p)) return p;
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    i = 1;
  }
  // With only data/ufo.dat on disk, "DATA\Ufo.dat" first puts "data" in out, then Ufo.dat is
  // looked up inside data, which gives data/ufo.dat.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (!part.empty()) {
      std::string base = out.empty() ? "" : out;
      std::string candidate = base.empty() ? part : (base.back() == '/' ? base + part : base + "/" + part);
      if (!Exists(candidate) && part != "." && part != "..") {
        std::string dir = base.empty() ? "." : base;
        // Without a match the part stays as written, so the path of a new file keeps its own
        // spelling below the directories that were found.
        if (auto m = MatchInDir(dir, part)) candidate = base.empty() ? *m : (base.back() == '/' ? base + *m : base + "/" + *m);
      }
      out = candidate;
    }
    if (j == p.size()) break;
    i = j + 1;
  }
  // Empty parts are skipped above, which also drops a final slash, so it is put back here.
  if (!p.empty() && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

std::string DirectoryProblem(std::string_view path) {
  std::string p = ResolvePath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    int e = errno;
    return std::string(path) + (e == ENOENT ? " does not exist" : std::string(": ") + std::strerror(e));
  }
  if (!S_ISDIR(st.st_mode)) return std::string(path) + " is not a directory";
  if (access(p.c_str(), R_OK | X_OK) != 0) return std::string(path) + ": " + std::strerror(errno);
  return "";
}

// stat follows links, so a link to a plain file counts as one.
bool PlainFileExists(std::string_view path) {
  struct stat st;
  return stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadFileBytes(std::string_view path, size_t max_bytes) {
  std::string p = ResolvePath(path);
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  // A longer file gives its first max_bytes bytes and no error.
  while (out.size() < max_bytes) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\nb" gives "a", "" and "b": the CR takes the LF after it along, and the second LF ends
  // an empty line. Empty text gives no lines.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::optional<std::vector<std::string>> ReadTextLines(std::string_view path, size_t max_lines) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  auto lines = SplitLines(*bytes);
  if (lines.size() > max_lines) lines.resize(max_lines);
  return lines;
}

bool WriteFileBytes(std::string_view path, std::string_view bytes) {
  return WriteWithFlags(path, bytes, O_TRUNC);
}

bool AppendFileBytes(std::string_view path, std::string_view bytes) {
  return WriteWithFlags(path, bytes, O_APPEND);
}

bool ReplaceFileBytes(std::string_view path, std::string_view bytes) {
  std::string p = ResolvePath(path);
  struct stat st;
  bool existed = lstat(p.c_str(), &st) == 0;
  // A rename would put a plain file in the place of the link or device itself, so these are
  // written through.
  if (existed && !S_ISREG(st.st_mode)) return WriteWithFlags(path, bytes, O_TRUNC);
  // The copy is made beside the file because rename works only within one file system.
  std::string temp = p + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file as 0600 and fchmod ignores the umask, so a new file's mode is cut by
  // hand: 0666 under umask 022 gives 0644. fsync comes before the rename so that the name does not
  // lead to contents that have not reached the disk.
  bool ok = fchmod(fd, existed ? (st.st_mode & 07777) : kDataFileMode & ~CurrentUmask()) == 0 && WriteAllFd(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), p.c_str()) == 0) return true;
  // Everything up to the close went well, so the error to report is the one rename just set.
  if (ok) saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

bool WriteAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes; the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PWriteAllFd(int fd, std::string_view bytes, int64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // For "/ufo.dat" the slash is at 0 and the text before it is empty, so the root needs its own
  // case.
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kx
