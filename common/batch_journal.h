// The batch journal: how a change to several shared files of one data
// directory (ufo.dat, fufo.dat and the applied store) is made in place and
// still all or nothing across a crash at any instant.
//
// Rules.
// - Every writer of these files takes flock() on each file it changes, in one
//   order: ufo.dat, then fufo.dat, then the applied store (kxstore.dat), then
//   any other file by name. ufo.dat's lock also guards the journal: whoever
//   writes a journal holds it.
// - A change notes in the journal, before it touches a file, how to undo or
//   finish it; syncs the journal; changes the files in place; syncs them; and
//   then removes the journal. Files are written through, never replaced, so
//   their mode, owner, group and links never change.
// - Whoever next takes one of the locks and finds a journal naming a file it
//   locked settles the journal first (taking the locks of every file it names,
//   in the order above) before it writes anything: the door's savers too, so a
//   caller's record saved after a crash is never cut away.
//
// The file, kxbatch.jnl in the data directory, is written to kxbatch.jnl.new,
// synced and renamed into place, so a journal at its name is always whole.
// Its header is text, one entry a line, fields separated by one blank:
//   KXJOURNAL 1
//   CUT <old length> <batch length> <name>
//       settling cuts the file back to its old length (an append rolled back);
//   PUT <offset> <bytes> <new length> <name>
//       settling writes the entry's <bytes> payload bytes at <offset> and cuts
//       the file to <new length> (a rewrite rolled forward; doing it twice is
//       the same as once);
//   END <SHA-256 of the header lines before this one, in hexadecimal>
// Lengths are decimal byte counts; names are plain file names in the data
// directory, matched without regard to case. The PUT payloads follow the END
// line, in the order of their entries. A journal whose header does not check
// is never settled: the change stops with an error for the sysop instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_lock.h"

namespace kx {

// The journal's name in the data directory.
inline constexpr const char* kBatchJournalName = "kxbatch.jnl";
// The files in lock order; other names come after them.
inline constexpr const char* kLockOrder[] = {"ufo.dat", "fufo.dat", "kxstore.dat"};

// One file's part of a change.
struct JournalEntry {
  enum class Kind { kCut, kPut };
  Kind kind = Kind::kCut;
  std::string name;     // the file's name in the data directory
  int64_t length = 0;   // kCut: the old length; kPut: the length afterwards
  int64_t batch = 0;    // kCut: how many bytes the change appends
  int64_t offset = 0;   // kPut: where the payload goes
  int64_t bytes = 0;    // kPut: the payload's length
  // kPut, when writing a journal: the payload is this open file's bytes from sourceAt.
  int sourceFd = -1;
  int64_t sourceAt = 0;
  // kPut, when read from a journal: where the payload lies in the journal file.
  int64_t payloadAt = 0;
};

// The header text of a journal of these entries (see above).
std::string EncodeJournalHeader(const std::vector<JournalEntry>& entries);
// The entries of a journal's bytes (only the header and the payloads' positions
// are looked at); nullopt when the header does not check or the payloads are short.
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view header, int64_t file_size);

// Locks files of one data directory in lock order and settles a journal left
// there by a change that was stopped. The locks last as long as the object.
class LockSet {
 public:
  // Locks dir's files of these names (found without regard to case; created,
  // kDataFileMode cut by the umask, when missing). ok() is false with errno set on failure; error() then
  // says what failed.
  LockSet(std::string dir, std::vector<std::string> names);
  ~LockSet();
  LockSet(const LockSet&) = delete;
  LockSet& operator=(const LockSet&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // The locked descriptor of a name given to the constructor, or -1.
  int fd(std::string_view name) const;
  // Whether a stopped change was settled when the locks were taken.
  bool settled() const { return settled_; }

  // Writes and syncs the journal of a change (the set must hold ufo.dat's
  // lock and every named file's). False with errno set.
  bool BeginChange(const std::vector<JournalEntry>& entries);
  // Settles the journal of the change begun (used when the change failed half
  // way); false with errno set when even that failed (the journal then stays).
  bool Undo();
  // Removes the journal: the change is made. False with errno set.
  bool EndChange();

 private:
  static std::string JoinDir(const std::string& dir, const std::string& name);
  bool LockAll();
  bool SettleLeftover();
  bool Settle(const std::vector<JournalEntry>& entries, int journal_fd);

  std::string dir_;
  std::vector<std::string> names_;  // in lock order, as found on disk
  std::vector<std::unique_ptr<LockedPath>> locks_;
  std::vector<JournalEntry> begun_;
  bool ok_ = false, settled_ = false;
  std::string error_;
};

// Settles a change a stopped run left in dir, if any (taking ufo.dat's lock
// and every lock the journal names). Programs call it as they start, so that
// what they read is whole. False with errno (and *why) set on failure.
bool SettleLeftoverChange(const std::string& dir, std::string* why = nullptr);

// A test's hook, called after a change's files are written and synced and
// before its journal is removed (so a test can stop a process there).
void SetChangeHookForTest(std::function<void()> hook);

}  // namespace kx
