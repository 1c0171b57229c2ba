/*
 * Puts files into a directory without replacing one already there. FreeNames reads the directory's
 * names once, and Take hands out the wanted name or an AlternativeName not in that set. Files may
 * still appear after that reading, so CreateFreeFile and MoveToFreeName rely on the kernel
 * refusing an existing target, and on EEXIST go back to Take, which has already moved past the
 * refused name. Sharing one FreeNames across calls carries the used names along.
 */
#include "interbbs/stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "interbbs/mail_config.h"

namespace kx {
namespace {

// Alternatives tried for one name before giving up (far more than one run makes).
constexpr unsigned kMaxAlternatives = 1u << 20;

}  // namespace

int CreateExclusive(const std::string& path, std::string_view bytes) {
  // O_EXCL makes the check and the creation one step, so two processes cannot both get the name.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return errno;
  bool ok = WriteAllFd(fd, bytes);
  // The errno is saved before close and unlink can change it; a failing close counts as a failed
  // write.
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) err = errno;
  if (err != 0) unlink(path.c_str());
  return err;
}

std::string AlternativeName(std::string_view wanted, unsigned k) {
  size_t dot = wanted.rfind('.');
  std::string stem(wanted.substr(0, dot));
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(wanted.substr(dot));
  if (stem.size() > 8) stem.resize(8);
  std::string digits;
  for (unsigned v = k; v > 0; v /= 36) digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
  // A stem of eight digits counts on from its own value.
  bool numeric = stem.size() == 8 && stem.find_first_not_of("0123456789") == std::string::npos;
  // The sum wraps at eight digits and is padded again: 99999999 with k 1 gives 00000000.
  if (numeric && k < 100000000u) {
    unsigned long v = (std::stoul(stem) + k) % 100000000ul;
    std::string s = std::to_string(v);
    return std::string(8 - s.size(), '0') + s + ext;
  }
  if (digits.size() >= 8) return digits.substr(digits.size() - 8) + ext;
  // The stem gives up characters to the digits: LONGNAME with k 2 becomes LONGNAM2.
  if (stem.size() + digits.size() > 8) stem.resize(8 - digits.size());
  return stem + digits + ext;
}

FreeNames::FreeNames(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : ResolvePath(dir).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) upper_.insert(Upper(e->d_name));
  closedir(d);
}

std::optional<std::string> FreeNames::Take(std::string_view wanted) {
  // Names are only ever added, so the alternatives before the cursor stay taken.
  unsigned& k = next_[Upper(wanted)];
  if (k > kMaxAlternatives) return std::nullopt;
  std::string name = k == 0 ? std::string(wanted) : AlternativeName(wanted, k);
  // With only 07140710.UEP present, k goes from 0 to 1 and 07140711.UEP is returned, leaving k at
  // 2 for the next call.
  while (Taken(name)) {
    if (++k > kMaxAlternatives) return std::nullopt;
    name = AlternativeName(wanted, k);
  }
  ++k;
  MarkTaken(name);
  return name;
}

void FreeNames::MarkTaken(std::string_view name) { upper_.insert(Upper(name)); }

bool FreeNames::Taken(std::string_view name) const { return upper_.count(Upper(name)) > 0; }

std::optional<std::string> CreateFreeFile(const std::string& dir, std::string_view wanted, std::string_view bytes,
                                          FreeNames& names) {
  std::string where = dir.empty() ? "." : ResolvePath(dir);
  for (;;) {
    auto name = names.Take(wanted);
    if (!name) {
      errno = EEXIST;
      return std::nullopt;
    }
    int err = CreateExclusive(JoinPath(where, *name), bytes);
    if (err == 0) return name;
    // Only a name clash is worth another try; a full disk would fail under the next name too.
    if (err != EEXIST) {
      errno = err;
      return std::nullopt;
    }
  }
}

std::optional<std::string> MoveToFreeName(const std::string& from, const std::string& dir, FreeNames& names,
                                          std::string_view wanted) {
  std::string where = dir.empty() ? "." : ResolvePath(dir);
  std::string own = !wanted.empty() ? std::string(wanted)
                                    : from.substr(from.rfind('/') == std::string::npos ? 0 : from.rfind('/') + 1);
  for (;;) {
    auto name = names.Take(own);
    if (!name) {
      errno = EEXIST;
      return std::nullopt;
    }
    std::string to = JoinPath(where, *name);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
      if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) != 0) return std::nullopt;
        return name;
      }
      // A failed link sets errno anew, so a clash retries and EXDEV goes on to the copy below.
      if (errno == EEXIST) continue;
    }
    if (errno != EXDEV) return std::nullopt;
    // Another file system: copy exclusively, then remove the original.
    auto bytes = ReadFileBytes(from);
    if (!bytes) return std::nullopt;
    int err = CreateExclusive(to, *bytes);
    if (err == EEXIST) continue;
    if (err != 0) {
      errno = err;
      return std::nullopt;
    }
    // The original goes only after the copy is written and closed, so an earlier failure leaves it
    // in place.
    if (unlink(from.c_str()) != 0) return std::nullopt;
    return name;
  }
}

}  // namespace kx
