// Private scratch trees of batch runs (kxharvest's unpacked bundles, for
// example) that a killed run cannot leave behind for good. Each tree,
// <parent>/<prefix><pid>-<start>.XXXXXX, names its run (the process id and
// the process's start time in clock ticks since boot, from /proc/<pid>/stat)
// and holds the file ".lock", on which that run keeps an flock for as long as
// it lives. The next run to start with the same prefix removes every tree
// whose lock is not held and whose run is no longer alive, whether the lock
// file is still there or not (a run killed while removing its own tree may
// have removed it already). A held lock, or a living run, keeps a tree.
// Trees named the older way, <prefix>XXXXXX, are removed once their lock is
// free, or, without a lock file, once 600 seconds old.
#pragma once

#include <memory>
#include <string>

namespace kx {

class ScratchTree {
 public:
  // The lock file's name inside each tree.
  static constexpr const char* kLockName = ".lock";

  // Removes the stale trees of prefix under parent, then makes and locks a
  // new one. nullptr with errno set on failure.
  static std::unique_ptr<ScratchTree> Make(const std::string& parent, const std::string& prefix);
  // Removes the trees of prefix under parent that no live run holds; returns how many.
  static int RemoveStale(const std::string& parent, const std::string& prefix);

  // Removes the tree.
  ~ScratchTree();
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  const std::string& path() const { return path_; }

 private:
  ScratchTree(std::string path, int lock_fd) : path_(std::move(path)), lockFd_(lock_fd) {}
  std::string path_;
  int lockFd_;
};

}  // namespace kx
