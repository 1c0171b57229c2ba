/*
 * Makes a change to several files of one directory happen wholly or not at all, by means of file
 * locks and a journal that holds what is needed to go back. A LockSet takes its locks in one fixed
 * order and, before it reports success, rolls back a journal left by an unfinished change. The
 * holder then calls BeginChange, alters the files, and calls EndChange, which removes the journal
 * and so makes the change final; Undo goes back instead. While the journal exists, the old state
 * is the one that counts.
 */
#include "common/batch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/plain_files.h"
#include "common/sha256.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr std::string_view kMagicLine = "KXJOURNAL 1";
// A header longer than this is not a journal's.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

std::function<void()>& ChangeHook() {
  static std::function<void()> hook;
  return hook;
}

// Where a name stands in the lock order.
std::pair<int, std::string> Rank(const std::string& name) {
  // Names in kLockOrder rank 0 to 2 in that order; all others rank 3 and follow by their
  // lower-case text. As every set sorts this way, two of them cannot each hold a lock the other
  // waits for.
  std::string lower = Lower(name);
  for (int i = 0; i < 3; ++i)
    if (lower == kLockOrder[i]) return {i, lower};
  return {3, lower};
}

bool SameName(std::string_view a, std::string_view b) { return Lower(std::string(a)) == Lower(std::string(b)); }

std::optional<int64_t> Number(std::string_view s) {
  // Eighteen digits at most, so the largest value, 999999999999999999, still fits an int64_t and
  // the loop cannot overflow. Signs and blanks are refused, so a result is never negative.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::vector<std::string_view> Fields(std::string_view line, size_t count) {
  std::vector<std::string_view> out;
  // The last field takes all that is left, blanks included: "120 7 MY FILE.DAT" with a count of 3
  // gives "120", "7" and "MY FILE.DAT". Too few blanks give fewer fields, which callers check for.
  while (out.size() + 1 < count) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  out.push_back(line);
  return out;
}

}  // namespace

void SetChangeHookForTest(std::function<void()> hook) { ChangeHook() = std::move(hook); }

bool SettleLeftoverChange(const std::string& dir, std::string* why) {
  // The constructor does the work, and the locks go again on return. This one name is enough,
  // because its holder may settle any journal.
  LockSet locks(dir, {kLockOrder[0]});
  if (!locks.ok() && why) *why = locks.error();
  return locks.ok();
}

std::string EncodeJournalHeader(const std::vector<JournalEntry>& entries) {
  // The digest covers all lines above END. The same entries always give the same text, which Undo
  // needs to work out where the payloads begin.
  std::string h = std::string(kMagicLine) + "\n";
  for (const JournalEntry& e : entries) {
    if (e.kind == JournalEntry::Kind::kCut)
      h += "CUT " + NumberText(e.length) + " " + NumberText(e.batch) + " " + e.name + "\n";
    else
      h += "PUT " + NumberText(e.offset) + " " + NumberText(e.bytes) + " " + NumberText(e.length) + " " + e.name +
           "\n";
  }
  return h + "END " + DigestHex(Sha256Of(h)) + "\n";
}

// `bytes` need only reach past the END line; the payloads are checked against file_size alone. Any
// departure from the form gives nullopt, so a caller never acts on part of a journal.
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view bytes, int64_t file_size) {
  size_t end = bytes.find("\nEND ");
  if (end == std::string_view::npos) return std::nullopt;
  // Keeps the newline before END, for that is exactly the text the digest was taken over. It also
  // means every line in the loop below finds its newline.
  std::string_view body = bytes.substr(0, end + 1);
  size_t eol = bytes.find('\n', end + 1);
  if (eol == std::string_view::npos) return std::nullopt;
  if (bytes.substr(end + 5, eol - end - 5) != DigestHex(Sha256Of(body))) return std::nullopt;
  std::vector<JournalEntry> out;
  int64_t payload = static_cast<int64_t>(eol + 1);
  bool first = true;
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl + 1);
    if (first) {
      if (line != kMagicLine) return std::nullopt;
      first = false;
      continue;
    }
    JournalEntry e;
    if (line.substr(0, 4) == "CUT ") {
      auto f = Fields(line.substr(4), 3);
      if (f.size() != 3) return std::nullopt;
      auto len = Number(f[0]), batch = Number(f[1]);
      if (!len || !batch || f[2].empty()) return std::nullopt;
      e.length = *len;
      e.batch = *batch;
      e.name = std::string(f[2]);
    } else if (line.substr(0, 4) == "PUT ") {
      auto f = Fields(line.substr(4), 4);
      if (f.size() != 4) return std::nullopt;
      auto at = Number(f[0]), n = Number(f[1]), len = Number(f[2]);
      if (!at || !n || !len || f[3].empty()) return std::nullopt;
      e.kind = JournalEntry::Kind::kPut;
      e.offset = *at;
      e.bytes = *n;
      e.length = *len;
      e.name = std::string(f[3]);
      // Payloads follow the header in the order of the PUT lines. With a header of 200 bytes and
      // PUTs of 50 and 30 they start at 200 and 250, and the file must have at least 280 bytes.
      e.payloadAt = payload;
      payload += e.bytes;
    } else {
      return std::nullopt;
    }
    // A journal may name only files directly in its own directory, since settling it writes to
    // them.
    if (e.name.find('/') != std::string::npos || e.name == "." || e.name == "..") return std::nullopt;
    out.push_back(std::move(e));
  }
  if (payload > file_size) return std::nullopt;
  return out;
}

LockSet::LockSet(std::string dir, std::vector<std::string> names) : dir_(std::move(dir)) {
  for (std::string& n : names) names_.push_back(BaseOf(ResolvePath(JoinDir(dir_, n))));
  // A second pass is needed when a journal names files outside the set. A set of "a" that finds a
  // journal for "a" and "b" adds "b" and the first name of the lock order, gives up its locks, and
  // settles the journal on the next pass.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!LockAll()) return;
    int before = static_cast<int>(names_.size());
    if (!SettleLeftover()) return;
    // No name was added, so there was no journal, or it was not for this set to settle, or it has
    // just been settled.
    if (static_cast<int>(names_.size()) == before) {
      ok_ = true;
      return;
    }
    // The journal names files this set did not hold: all locks are given up
    // and taken again in order with those added.
    locks_.clear();
  }
  error_ = "cannot take the locks of " + dir_;
  errno = EAGAIN;
}

LockSet::~LockSet() = default;

std::string LockSet::JoinDir(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

bool LockSet::LockAll() {
  std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) { return Rank(a) < Rank(b); });
  // unique only drops neighbours; the sort has brought names that differ in case together, as
  // their ranks are equal. Locking a file twice in one set is thus avoided. From here on names_[i]
  // and locks_[i] belong together, which fd() depends on.
  names_.erase(std::unique(names_.begin(), names_.end(), SameName), names_.end());
  locks_.clear();
  for (const std::string& n : names_) {
    auto lock = std::make_unique<LockedPath>(JoinDir(dir_, n));
    if (!lock->ok()) {
      // Kept because building the message and giving up the locks may change errno, which the
      // caller is to find as the failed lock left it.
      int saved = errno;
      error_ = "cannot lock " + JoinDir(dir_, n) + ": " + std::strerror(saved);
      locks_.clear();
      errno = saved;
      return false;
    }
    locks_.push_back(std::move(lock));
  }
  return true;
}

int LockSet::fd(std::string_view name) const {
  for (size_t i = 0; i < names_.size() && i < locks_.size(); ++i)
    if (SameName(names_[i], name) || SameName(names_[i], BaseOf(ResolvePath(JoinDir(dir_, std::string(name))))))
      return locks_[i]->fd();
  return -1;
}

// True does not always mean settled: it also covers no journal, a journal that is left to others,
// and names added for another pass. The constructor tells the last case by the grown list of
// names. False always comes with error_ set.
bool LockSet::SettleLeftover() {
  std::string path = JoinDir(dir_, kBatchJournalName);
  int jfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) {
    if (errno == ENOENT) return true;
    error_ = "cannot read the batch journal " + path + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{jfd};
  struct stat st;
  std::string header(kMaxHeaderBytes, '\0');
  ssize_t got = fstat(jfd, &st) == 0 ? pread(jfd, header.data(), header.size(), 0) : -1;
  if (got < 0) {
    error_ = "cannot read the batch journal " + path + ": " + std::strerror(errno);
    return false;
  }
  header.resize(static_cast<size_t>(got));
  auto entries = DecodeJournal(header, static_cast<int64_t>(st.st_size));
  // An unreadable journal is neither removed nor ignored, so every set that meets it fails until
  // someone has dealt with it.
  if (!entries) {
    error_ = "the batch journal " + path + " is damaged; the sysop must look at it";
    errno = EBADMSG;
    return false;
  }
  // Settling falls to a holder of a file the journal names, or of ufo.dat's
  // lock, which guards every journal.
  bool mine = fd(kLockOrder[0]) >= 0;
  for (const JournalEntry& e : *entries)
    for (const std::string& n : names_) mine = mine || SameName(e.name, n);
  // A set that holds none of these locks may be looking at a change still under way in another
  // process, so it leaves the journal alone.
  if (!mine) return true;
  bool missing = false;
  for (const JournalEntry& e : *entries) {
    if (fd(e.name) >= 0) continue;
    names_.push_back(e.name);
    missing = true;
  }
  // The first lock of the order is taken as well, so that only one process at a time settles.
  if (fd(kLockOrder[0]) < 0) {
    names_.push_back(kLockOrder[0]);
    missing = true;
  }
  if (missing) return true;  // the caller takes every lock again
  if (!Settle(*entries, jfd)) return false;
  settled_ = true;
  return true;
}

// Puts every file back and only then removes the journal. Each step gives the same result when
// repeated, so a run that stops half-way leaves a journal which the next set can settle from the
// start.
bool LockSet::Settle(const std::vector<JournalEntry>& entries, int journal_fd) {
  for (const JournalEntry& e : entries) {
    int f = fd(e.name);
    // The size decides for a CUT, which only ever shortens: with a length of 100, a file of 160
    // bytes is cut to 100, while one of 90 is left alone, since ftruncate would pad it with zeros.
    // A PUT writes its old bytes back and then sets the length in either direction.
    struct stat st;
    bool ok = f >= 0 && fstat(f, &st) == 0;
    if (ok && e.kind == JournalEntry::Kind::kPut)
      ok = CopyFileRange(journal_fd, e.payloadAt, e.bytes, f, e.offset);
    if (ok && (e.kind == JournalEntry::Kind::kPut || st.st_size > e.length))
      ok = ftruncate(f, static_cast<off_t>(e.length)) == 0;
    // The old content must be on the disk before the journal goes, or a power cut could lose both.
    ok = ok && fdatasync(f) == 0;
    if (!ok) {
      int saved = errno;
      error_ = "cannot settle the batch journal for " + JoinDir(dir_, e.name) + ": " + std::strerror(saved);
      errno = saved;
      return false;
    }
  }
  std::string path = JoinDir(dir_, kBatchJournalName);
  if (unlink(path.c_str()) != 0 || !SyncDirectory(dir_)) {
    int saved = errno;
    error_ = "cannot remove the batch journal " + path + ": " + std::strerror(saved);
    errno = saved;
    return false;
  }
  return true;
}

bool LockSet::BeginChange(const std::vector<JournalEntry>& entries) {
  // Written under another name and renamed when complete, so a journal under its real name is
  // never half written.
  std::string path = JoinDir(dir_, kBatchJournalName), temp = path + ".new";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kDataFileMode);
  if (out < 0) return false;
  std::string header = EncodeJournalHeader(entries);
  bool ok = PWriteAllFd(out, header, 0);
  // Payloads go in the order of their entries, straight after the header, where DecodeJournal and
  // Undo count on finding them.
  int64_t at = static_cast<int64_t>(header.size());
  for (const JournalEntry& e : entries) {
    if (e.kind != JournalEntry::Kind::kPut) continue;
    ok = ok && CopyFileRange(e.sourceFd, e.sourceAt, e.bytes, out, at);
    at += e.bytes;
  }
  ok = ok && fdatasync(out) == 0;
  int saved = errno;
  ok = close(out) == 0 && ok;
  // The data was synced above, and syncing the directory makes the name last too. Only after a
  // true return may the caller touch the files, for until then nothing on disk could bring them
  // back.
  if (ok && rename(temp.c_str(), path.c_str()) == 0 && SyncDirectory(dir_)) {
    begun_ = entries;
    return true;
  }
  // If the writing went well, the error is that of the rename or the directory sync; otherwise the
  // one saved before close stays.
  if (ok) saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

bool LockSet::Undo() {
  // On success the caller gets back the errno from before the call, which is usually the error
  // that made it undo.
  int saved = errno;
  std::string path = JoinDir(dir_, kBatchJournalName);
  int jfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) return false;
  std::vector<JournalEntry> entries = begun_;
  // The payloads are read back from the journal itself.
  int64_t at = static_cast<int64_t>(EncodeJournalHeader(entries).size());
  for (JournalEntry& e : entries) {
    if (e.kind != JournalEntry::Kind::kPut) continue;
    e.payloadAt = at;
    at += e.bytes;
  }
  bool ok = Settle(entries, jfd);
  close(jfd);
  begun_.clear();
  if (ok) errno = saved;
  return ok;
}

bool LockSet::EndChange() {
  // Runs while the journal still stands, so a test can stop here with the files changed but the
  // change not yet final.
  if (ChangeHook()) ChangeHook()();
  std::string path = JoinDir(dir_, kBatchJournalName);
  // This removal is the moment the change becomes final. The changed files are not synced here, so
  // the caller has to do that first. If it fails, the journal and begun_ remain and Undo is still
  // possible.
  if (unlink(path.c_str()) != 0) return false;
  begun_.clear();
  // The change is made once the journal is gone; a sync that fails now only
  // risks a power cut rolling it back, never a second copy.
  SyncDirectory(dir_);
  return true;
}

}  // namespace kx
