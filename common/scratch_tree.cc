#include "common/scratch_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/plain_files.h"

namespace kx {
namespace {

// A tree without its lock file may be one a run has only just made; it
// counts as stale once it is this old.
constexpr time_t kUnlockedGraceSeconds = 600;

}  // namespace

int ScratchTree::RemoveStale(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> doomed;
  int count = 0;
  DIR* d = opendir(parent.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string tree = parent + "/" + name;
    struct stat st;
    if (lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    int fd = open((tree + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && time(nullptr) - st.st_mtime > kUnlockedGraceSeconds) doomed.push_back(tree);
      continue;
    }
    // The lock is held while the tree is removed, so no other start takes it meanwhile.
    int removed = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveTree(tree);
      removed = 1;
    }
    close(fd);
    count += removed;
  }
  closedir(d);
  for (const std::string& t : doomed) RemoveTree(t);
  return count + static_cast<int>(doomed.size());
}

std::unique_ptr<ScratchTree> ScratchTree::Make(const std::string& parent, const std::string& prefix) {
  RemoveStale(parent, prefix);
  std::string templ = parent + "/" + prefix + "XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return nullptr;
  int fd = open((templ + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    int saved = errno;
    if (fd >= 0) close(fd);
    RemoveTree(templ);
    errno = saved;
    return nullptr;
  }
  return std::unique_ptr<ScratchTree>(new ScratchTree(templ, fd));
}

ScratchTree::~ScratchTree() {
  RemoveTree(path_);
  close(lockFd_);
}

}  // namespace kx
