// Appending many records to a shared database file as one change.
//
// The new bytes are gathered first: in memory, and past kSpillBytes in an
// unlinked scratch file beside the database. Commit then takes the file's lock,
// writes a private copy named <file>.kxnew.XXXXXX holding the file's present
// bytes (as the keep rule says) followed by the new ones, and renames the copy
// over the file. A reader, and the file left behind by a process killed at any
// moment, sees the old contents or the new, never part of a batch. A copy left
// by a process killed before its rename is removed by the next commit, unless
// it has a second link: a caller that must know afterwards whether its commit
// happened links the copy into its own state before the rename (see Commit).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Removes the private copies named <path><infix>XXXXXX that writers killed
// before their rename left beside path, except those with more than one link.
// Call it holding path's lock.
void RemoveStaleCopies(const std::string& path, std::string_view infix);

// Whether the commit whose copy was hard-linked at link (see AppendBatch::Commit)
// replaced path; nullopt when link does not exist.
std::optional<bool> CommitHappened(const std::string& path, const std::string& link);

// Removes the never-committed copy beside path that link is the other name of.
void RemoveCopy(const std::string& path, const std::string& link);

class AppendBatch {
 public:
  // How many of the file's present bytes (size) the new file begins with; a
  // number above size is made up with blanks (0x20).
  using KeepRule = std::function<int64_t(int64_t size)>;
  // Gathered bytes past this are moved to the scratch file.
  static constexpr size_t kSpillBytes = 1u << 20;

  // A batch for the file at path; without a rule every present byte is kept.
  explicit AppendBatch(std::string path, KeepRule keep = {});
  // Drops whatever was not committed.
  ~AppendBatch();
  AppendBatch(const AppendBatch&) = delete;
  AppendBatch& operator=(const AppendBatch&) = delete;

  // Gathers every byte in memory from now on (for callers that hold them anyway).
  void KeepInMemory() { spillAt_ = SIZE_MAX; }
  // Adds bytes to the batch; false with errno set when they cannot be kept
  // (they are then not in the batch, so a record added in one piece is whole
  // or absent).
  bool Add(std::string_view bytes);
  // As Add, taking the bytes over when nothing is gathered yet.
  bool Take(std::string&& bytes);
  // Adds len bytes of the open file fd from offset; they are copied (in the
  // kernel where it can) at the commit, and must not change until then. The
  // batch keeps a descriptor of its own. False with errno set on failure.
  bool AddFile(int fd, int64_t offset, int64_t len);
  // The bytes gathered since the last commit.
  int64_t size() const;
  // Replaces the file as described above and empties the batch. before_rename,
  // when given, is called with the path of the finished copy just before the
  // rename; returning false (errno set) abandons the commit. A caller that
  // hard-links the copy there can tell later, after being killed anywhere, what
  // became of it: the link is the file at the path (committed), or its only
  // link (committed, then replaced by a later change), or it has a second link,
  // the copy's own name (never committed; RemoveCopy clears it). An empty batch changes
  // nothing and succeeds. False with errno set on failure: the file is then
  // unchanged and the batch keeps its bytes.
  bool Commit(const std::function<bool(const std::string& copy)>& before_rename = {});

 private:
  bool Spill();
  void Reset();

  // Bytes of a file, in the batch before buffer_.
  struct Piece {
    int fd;
    int64_t offset, len;
  };

  std::string path_;
  KeepRule keep_;
  std::vector<Piece> pieces_;
  std::vector<int> fds_;  // the batch's own descriptors, closed with it
  std::string buffer_;
  int spill_ = -1;  // the unlinked scratch file, once needed
  int64_t spilled_ = 0;
  size_t spillAt_ = kSpillBytes;
};

}  // namespace kx
