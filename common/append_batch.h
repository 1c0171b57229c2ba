// Appending many records to shared database files as one change.
//
// The new bytes are gathered first: in memory, and past kSpillBytes in an
// unlinked scratch file beside the database. A commit then takes the locks of
// every file it changes (and of the applied store), in the order the journal
// sets, and appends the bytes in place through the batch journal (see
// batch_journal.h): the files' old lengths and the batch's lengths are noted
// and synced, the bytes appended and synced, the journal removed. A process
// killed at any moment leaves a journal that whoever takes the locks next
// settles by cutting the files back, so a reader after that sees a whole
// batch or none of it, across both databases and the store. The files are
// never replaced: their mode, owner, group and links stay as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class AppliedStore;
class AppendBatch;

// Appends every batch to its file and writes the store's added entries (when
// a store is given), all as one change. The batches' files must be in one
// directory, the store's. Empty batches change nothing. True on success: the
// batches are then empty. False with errno set (and *why, when given, saying
// what failed): every file is then as it was and the batches keep their bytes.
bool CommitBatches(const std::vector<AppendBatch*>& batches, AppliedStore* store = nullptr,
                   std::string* why = nullptr);

class AppendBatch {
 public:
  // How many of the file's present bytes (size) the batch goes after: fewer
  // drops the rest (a torn record), more pads with blanks (0x20).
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
  // Appends the batch alone, as CommitBatches does.
  bool Commit();
  // The file the batch is for.
  const std::string& path() const { return path_; }

 private:
  friend bool CommitBatches(const std::vector<AppendBatch*>&, AppliedStore*, std::string*);
  // Writes the batch at offset at of fd; false with errno set.
  bool WriteAt(int fd, int64_t at) const;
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
