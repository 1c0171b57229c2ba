// The applied store: what this board has already applied, so that no batch,
// packet, message or query is applied twice, whatever the route it came by and
// wherever a run was stopped. It lives in kxstore.dat in the data directory and
// is written in the same change as the records it vouches for (see
// batch_journal.h and CommitBatches), so a crash leaves both or neither.
//
// Format (little-endian):
//   bytes 0-7    "KXSTORE1"
//   bytes 8-15   zero
//   then entries of 56 bytes, oldest first:
//     0-31   SHA-256 digest of what was applied
//     32     kind (AppliedKind)
//     33-39  zero
//     40-47  when it was recorded, seconds since 1970 (unsigned)
//     48-55  a value of the kind's own (kAnsweredQuery: replies written so far)
// Only whole entries count; a torn last entry is ignored and cut off by the
// next change. An entry of a kind this version does not know is kept as it is.
//
// Limits: entries older than kMaxAgeDays are dropped, and beyond kMaxEntries
// the oldest go first; both are applied, in place, by the change that adds
// entries. A board that upgrades starts with an empty store, so what it
// applied before may be applied once more in its first round.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sha256.h"

namespace kx {

inline constexpr const char* kAppliedStoreName = "kxstore.dat";

// What an entry stands for.
enum class AppliedKind : uint8_t {
  kRelayedBatch = 1,      // a relayed bundle's records as tossed (or packed here)
  kHarvestedPacket = 2,   // an echomail packet's bytes
  kHarvestedMessage = 3,  // one FIXED or FREE message (its subject and "+" lines)
  kAnsweredQuery = 4,     // a query file; the value counts the replies written
  kWrittenReply = 5,      // one reply of a query (a digest of the query and the reply's place)
};

class AppliedStore {
 public:
  static constexpr int64_t kMaxAgeDays = 90;
  static constexpr size_t kMaxEntries = 100000;
  static constexpr size_t kHeaderBytes = 16;
  static constexpr size_t kEntryBytes = 56;

  // The store of a data directory; the clock dates new entries and ages old ones.
  explicit AppliedStore(std::string data_dir, std::function<std::time_t()> now = [] { return std::time(nullptr); });

  // Reads the store (created empty when missing), settling a change a stopped
  // run left first. False with error() set when it cannot be read or is damaged.
  bool Load();
  const std::string& error() const { return error_; }

  // Whether an entry of this kind and digest is stored or added.
  bool Contains(AppliedKind kind, const Digest& d) const;
  // The latest value stored or added for this kind and digest.
  std::optional<uint64_t> Value(AppliedKind kind, const Digest& d) const;
  // Adds an entry; it is written by the next commit (CommitBatches or Commit)
  // and seen by Contains at once.
  void Add(AppliedKind kind, const Digest& d, uint64_t value = 0);
  // Entries added and not yet committed.
  size_t pending() const { return pending_.size(); }
  // Writes the added entries alone, as one change. False with error() set.
  bool Commit();

  // The store file's path.
  std::string path() const;
  const std::string& dir() const { return dir_; }

  // For CommitBatches, holding the store's lock with no change outstanding:
  // drops entries past the limits in place, then returns the bytes to append
  // at `at` (the store's whole length, set). nullopt with errno on failure.
  std::optional<std::string> PrepareAppend(int fd, int64_t* at);
  // The added entries are in the file now.
  void Committed();

 private:
  struct Entry {
    Digest digest;
    uint8_t kind;
    uint64_t when, value;
  };
  static std::string Key(AppliedKind kind, const Digest& d);
  static std::string Encode(const Entry& e);

  std::string dir_;
  std::function<std::time_t()> now_;
  std::unordered_map<std::string, uint64_t> known_;  // key -> latest value
  std::vector<Entry> pending_;
  std::string error_;
};

}  // namespace kx
