// The applied store: what this board has already applied, so that no batch,
// packet, message, record or query is applied twice, whatever the route it
// came by and wherever a run was stopped. It lives in kxstore.dat in the data
// directory and is written in the same change as the records it vouches for
// (see batch_journal.h and CommitBatches), so a crash leaves both or neither.
//
// Format (little-endian):
//   bytes 0-7    "KXSTORE2"
//   bytes 8-15   zero
//   then entries of 32 bytes, oldest first:
//     0-14   the first 15 bytes of the SHA-256 digest of what was applied
//     15     zero
//     16     kind (AppliedKind)
//     17-19  zero
//     20-23  when it was recorded, seconds since 1970 (unsigned)
//     24-31  a value of the kind's own (kAnsweredQuery: replies written so far;
//            kRelayedBatch: 0 for this board's own batch, else the toss's mark)
// Only whole entries count; a torn last entry is ignored and cut off by the
// next change. An entry of a kind this version does not know is kept as it is
// (so an older version keeps the kinds added after it, and reads the rest).
// Entries are told apart by their 15 digest bytes and their kind (120 bits:
// two things applied on one board never share them in practice).
//
// The earlier form, "KXSTORE1" (entries of 56 bytes: the whole digest at 0-31,
// kind at 32, when at 40-47, value at 48-55), is read as it is; the first
// change that writes to it rewrites it in the form above through the batch
// journal, so an upgrading board keeps every entry.
//
// Limits, applied in place by the change that adds entries:
//   - an entry is kept at least kKeepDays days, however many there are;
//   - entries older than kMaxAgeDays days are dropped;
//   - beyond kMaxEntries entries, the oldest go first, but only those older
//     than kKeepDays days: a store that took more in kKeepDays days grows
//     past the cap until they age. The entries a change adds are never
//     dropped by it, so one run may add any number.
// In memory the store is a sorted array of 16-byte keys (the entries read,
// and those a commit wrote: 16 bytes each) and an open-addressing set of those
// added since (32 to 64 bytes each, with the entry waiting to be written), so
// a run that commits in groups holds 16 bytes an entry.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sha256.h"

namespace kx {

class LockSet;

inline constexpr const char* kAppliedStoreName = "kxstore.dat";

// What an entry stands for.
enum class AppliedKind : uint8_t {
  kRelayedBatch = 1,      // a relayed bundle's records as tossed (or packed here)
  kHarvestedPacket = 2,   // an echomail packet's bytes
  kHarvestedMessage = 3,  // one FIXED or FREE message (its subject and "+" lines)
  kAnsweredQuery = 4,     // a query file; the value counts the replies written
  kWrittenReply = 5,      // one reply of a query (a digest of the query and the reply's place)
  kRecord = 6,            // one sighting's identity (record_identity.h): tossed, packed or posted here
  kCollectedReply = 7,    // a reply file's bytes, collected for this board's callers (reply_collect.h)
};

class AppliedStore {
 public:
  static constexpr int64_t kKeepDays = 30;
  static constexpr int64_t kMaxAgeDays = 90;
  static constexpr size_t kMaxEntries = 2000000;
  static constexpr size_t kHeaderBytes = 16;
  static constexpr size_t kEntryBytes = 32;
  static constexpr size_t kOldEntryBytes = 56;  // of the "KXSTORE1" form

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
  // Adds an entry of this kind for each digest not stored or added before
  // it (the first of equal ones), dated alike; true in the result for those
  // added. The same as Contains then Add for each in turn, at a fraction of
  // the cost for many digests.
  std::vector<bool> AddNew(AppliedKind kind, const std::vector<Digest>& ds);
  // Makes room for n more entries to be added (a toss of many records).
  void Reserve(size_t n);
  // Entries added and not yet committed.
  size_t pending() const { return pending_.size(); }
  // Writes the added entries alone, as one change. False with error() set.
  bool Commit();

  // The store file's path.
  std::string path() const;
  const std::string& dir() const { return dir_; }

  // For CommitBatches, holding the store's lock (and ufo.dat's) in locks with
  // no change outstanding: rewrites a store of the earlier form, drops entries
  // past the limits in place, then returns the bytes to append at `at` (the
  // store's whole length, set). nullopt with errno on failure.
  std::optional<std::string> PrepareAppend(LockSet& locks, int64_t* at);
  // The added entries are in the file now.
  void Committed();

 private:
  using Key = std::array<unsigned char, 16>;  // 15 digest bytes, then the kind (never 0)
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // An open-addressing set of keys: one array, no allocation per key.
  class KeySet {
   public:
    bool Contains(const Key& k) const;
    void Insert(const Key& k);
    // Inserts k unless held already; true when inserted. Needs room (Reserve).
    bool InsertNew(const Key& k);
    // Asks the cache for k's first slot (of a set with room).
    void Prefetch(const Key& k) const;
    void Clear();
    void Reserve(size_t n);
    // The keys held, in no order.
    std::vector<Key> Keys() const;

   private:
    size_t Slot(const Key& k) const;
    std::vector<Key> slots_;  // a power of two of them, at most half used; all-zero is empty
    size_t used_ = 0;
  };
  struct Entry {
    Key key;
    uint64_t when, value;
  };
  // A growing array of keys in pages of their own: growing moves the pages
  // (mremap), never copies the keys, so the array never needs twice its room.
  class KeyArray {
   public:
    KeyArray() = default;
    ~KeyArray();
    KeyArray(const KeyArray&) = delete;
    KeyArray& operator=(const KeyArray&) = delete;
    Key* begin() { return data_; }
    Key* end() { return data_ + size_; }
    const Key* begin() const { return data_; }
    const Key* end() const { return data_ + size_; }
    size_t size() const { return size_; }
    // Room for n keys; throws std::bad_alloc when there is none.
    void reserve(size_t n);
    // n keys, the new ones all zero.
    void resize(size_t n);
    void push_back(const Key& k);
    void clear() { size_ = 0; }

   private:
    Key* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
  };
  static Key KeyOf(AppliedKind kind, const Digest& d);
  // An entry's 32 bytes at b.
  static void Encode(const Entry& e, char* b);
  // Appends the added entries' bytes to out.
  void EncodePending(std::string* out) const;
  bool Known(const Key& k) const;
  // Moves the keys of the last commit from added_ to read_.
  void FoldCommitted();
  void NoteValue(const Key& k, uint64_t value);

  std::string dir_;
  std::function<std::time_t()> now_;
  KeyArray read_;                                   // the entries read or committed, sorted
  KeySet added_;                                    // and those added since
  std::unordered_map<Key, uint64_t, KeyHash> values_;  // the latest values that are not 0
  std::vector<Entry> pending_;
  bool fold_due_ = false;  // added_ holds only committed keys, due for read_
  std::string error_;
};

}  // namespace kx
