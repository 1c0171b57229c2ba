#include "common/scratch_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/plain_files.h"

namespace kx {
namespace {

// A tree of the older naming without its lock file may be one a run has only
// just made; it counts as stale once it is this old.
constexpr time_t kUnlockedGraceSeconds = 600;

// The start time of a living process (field 22 of /proc/<pid>/stat); nullopt
// when there is no such process or it has ended (a zombie).
std::optional<unsigned long long> StartTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  const size_t close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  std::string skip;
  for (int i = 4; i < 22 && fields >> skip;) ++i;  // fields 4 to 21
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

// This run's part of a tree's name: "<pid>-<start>.".
std::string OwnerTag() {
  const pid_t pid = getpid();
  return std::to_string(pid) + "-" + std::to_string(StartTimeOf(pid).value_or(0)) + ".";
}

// The run a tree's name records, from the part after the prefix
// ("<pid>-<start>.XXXXXX"); false when the name is not of that form.
bool ParseOwner(const std::string& rest, pid_t* pid, unsigned long long* start) {
  const size_t dash = rest.find('-');
  const size_t dot = rest.find('.', dash == std::string::npos ? 0 : dash);
  if (dash == std::string::npos || dot == std::string::npos || rest.size() != dot + 7 || dash == 0 ||
      dot == dash + 1)
    return false;
  for (size_t i = 0; i < dot; ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  if (dash > 9 || dot - dash - 1 > 19) return false;  // both fit their types
  *pid = static_cast<pid_t>(std::stoll(rest.substr(0, dash)));
  *start = std::stoull(rest.substr(dash + 1, dot - dash - 1));
  return *pid > 0;
}

bool OwnerAlive(pid_t pid, unsigned long long start) {
  const auto now = StartTimeOf(pid);
  return now && *now == start;  // another start time is another process on a reused pid
}

}  // namespace

int ScratchTree::RemoveStale(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> doomed;
  int count = 0;
  DIR* d = opendir(parent.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    pid_t pid = 0;
    unsigned long long start = 0;
    const bool named_owner = ParseOwner(rest, &pid, &start);
    if (!named_owner && rest.size() != 6) continue;
    std::string tree = parent + "/" + name;
    struct stat st;
    if (lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    int fd = open((tree + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) continue;
      // No lock file: a run killed while removing its tree, or one making it now.
      if (named_owner ? !OwnerAlive(pid, start) : time(nullptr) - st.st_mtime > kUnlockedGraceSeconds)
        doomed.push_back(tree);
      continue;
    }
    // The lock is held while the tree is removed, so no other start takes it meanwhile.
    int removed = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !(named_owner && OwnerAlive(pid, start))) {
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
  std::string templ = parent + "/" + prefix + OwnerTag() + "XXXXXX";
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
