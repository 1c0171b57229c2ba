// kxrelay's outbound run: the records the door queued in ufo.tmp and
// fufo.tmp are claimed, packed into one bundle and announced to every board.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/append_batch.h"
#include "common/batch_journal.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/plain_files.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/relay_batch.h"
#include "interbbs/relay_work.h"
#include "interbbs/stamp.h"

namespace kx {
namespace relay {
namespace {

}  // namespace

// Numbers run from 0 and the search stops at the first gap, so the size of the result is also the
// next free number, which Claim relies on. With UFO.TMP.0 and UFO.TMP.1 present it returns two
// paths, and the next claim becomes UFO.TMP.2.
std::vector<std::string> RelayRun::Claims(const std::string& state, std::string_view member) {
  std::vector<std::string> out;
  std::string dir = JoinPath(state, kClaimDir);
  for (int k = 0;; ++k) {
    std::string p = JoinPath(dir, std::string(member) + "." + NumberText(k));
    if (!IsPlainFile(p)) break;
    out.push_back(p);
  }
  return out;
}

// Gives claimed records back to their queue, either by renaming a single claim or by merging the
// claims with what the queue has gathered since. On a false return before the claims are unlinked,
// they are still in the state directory, so the caller must keep it.
bool RelayRun::Requeue(const std::vector<std::string>& claims, const char* queueName) {
  if (claims.empty()) return true;
  std::string queue = ResolvePath(Local(queueName));
  // The plain rename works only while no queue file exists. If the door has started a new one,
  // RENAME_NOREPLACE refuses and the merge below keeps both sets of records.
  if (claims.size() == 1 &&
      renameat2(AT_FDCWD, claims[0].c_str(), AT_FDCWD, queue.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  std::string bytes, why;
  for (const std::string& c : claims) {
    auto b = ReadPlain(c, SIZE_MAX, &why);
    if (!b) {
      Problem("Cannot read the claimed " + c + ": " + why + "; it stays there");
      return false;
    }
    bytes += *b;
  }
  // The queue is rewritten in place (it keeps its owner, group and mode, so
  // the door can still append to it) through the batch journal, which holds
  // the new contents before the claims go: a stop anywhere after that is
  // finished by whoever locks the queue next, and the records are never
  // queued twice.
  const std::string name = BaseOf(queue);
  LockSet locks(work_, {kLockOrder[0], name});
  if (!locks.ok()) {
    Problem("Cannot lock " + queue + " to put the claimed records back (" + locks.error() + "); they stay in " +
            claims[0]);
    return false;
  }
  const int fd = locks.fd(name);
  std::string queued;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    queued.resize(static_cast<size_t>(st.st_size));
    ok = pread(fd, queued.data(), queued.size(), 0) == static_cast<ssize_t>(queued.size());
  }
  std::string temp = JoinPath(area_, std::string(queueName) + ".requeue");
  // Claimed records are older, so they go in front of what was queued later. Claims of 300 and 200
  // bytes and a queue of 100 give 600 bytes, written from offset 0.
  const std::string all = bytes + queued;
  ok = ok && WriteFileBytes(temp, all);
  int source = ok ? open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  JournalEntry put;
  put.kind = JournalEntry::Kind::kPut;
  put.name = name;
  put.bytes = put.length = static_cast<int64_t>(all.size());
  put.sourceFd = source;
  ok = source >= 0 && locks.BeginChange({put});
  // Kept now because close and unlink may change errno before the message is built.
  int saved = errno;
  if (source >= 0) close(source);
  unlink(temp.c_str());
  if (!ok) {
    Problem("Cannot put the claimed records back into " + queue + ": " + std::strerror(saved) +
            "; they stay in " + claims[0]);
    return false;
  }
  for (const std::string& c : claims) unlink(c.c_str());
  if (!(PWriteAllFd(fd, all, 0) && ftruncate(fd, static_cast<off_t>(all.size())) == 0 && fdatasync(fd) == 0 &&
        locks.EndChange()) &&
      !locks.Undo()) {
    Problem("Cannot put the claimed records back into " + queue + " yet: " + std::strerror(errno) +
            "; the batch journal puts them there when the queue is next locked");
    return false;
  }
  return true;
}

// The second Requeue runs even when the first fails, as ok is tested after the call. The state is
// discarded only when both succeed, since otherwise it still holds claimed records.
bool RelayRun::RequeueState(const std::string& state) {
  bool ok = Requeue(Claims(state, kFixedMember), "ufo.tmp");
  ok = Requeue(Claims(state, kFreeMember), "fufo.tmp") && ok;
  if (ok) DiscardState(state);
  return ok;
}

bool RelayRun::ResumeOutbound(NetmailWriter& writer) {
  RemoveDiscarded();
  for (const std::string& state : Leftovers(kOutPrefix)) {
    ++summary_.leftoversResumed;
    // Place writes the bundle name before any message goes out. A state without it has reached no
    // board, so its records can simply return to the queue; a state with it must be finished by
    // Dispatch, or some boards would get the records twice.
    if (!IsPlainFile(JoinPath(state, kBundleFile))) {
      if (RequeueState(state)) console_.Line("Put back into the queue the records a stopped run had claimed", kInfo);
      continue;
    }
    console_.Line("Sending the bundle a stopped run made to the boards it had not reached", kInfo);
    // Noted again because a failed commit in the earlier run was only counted as a problem and did
    // not hold up the sending.
    NoteOwnBatch(state);
    Sent s = Dispatch(writer, state, MessageKind::kAnnounce, std::nullopt);
    if (s == Sent::kStopped) return false;
    if (s == Sent::kDone) DiscardState(state);
    // kPackFailed: the bundle went before every board had it; the state stays.
  }
  return true;
}

// Moves matching queue files into the state directory under numbered names. On failure, files
// already moved stay there, and Outbound hands them back through RequeueState.
bool RelayRun::Claim(const std::string& state, const char* pattern, const char* member) {
  std::string dir = JoinPath(state, kClaimDir);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Problem("Cannot make " + dir + ": " + std::strerror(errno));
    return false;
  }
  int k = static_cast<int>(Claims(state, member).size());
  for (const std::string& name : ListFiles(work_, pattern)) {
    std::string to = JoinPath(dir, std::string(member) + "." + NumberText(k));
    if (renameat2(AT_FDCWD, Local(name).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      // The file vanished between the listing and the rename. Its number is not used up, so the
      // claims stay without gaps.
      if (errno == ENOENT) continue;
      Problem("Cannot claim " + Local(name) + ": " + std::strerror(errno));
      return false;
    }
    ++k;
    // A rename does not disturb a door that already has the file open: it goes on writing into the
    // claimed file. Getting the lock shows that the writer has finished, and only then may the
    // records be read. A symbolic link fails to open here and counts as not settled.
    int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    console_.Flush();
    bool settled = fd >= 0 && WaitLock(fd, kClaimWaitMs);
    if (fd >= 0) close(fd);
    if (!settled) {
      Problem("The door still writes to " + Local(name) + "; it stays queued for the next run");
      return false;
    }
  }
  return true;
}

// Joins the claims in number order into one bundle member. With no bytes no file is made, and
// Outbound and Pack read its absence as nothing to send. The claims themselves stay, so they can
// still be requeued if packing fails.
bool RelayRun::BuildMember(const std::string& state, const char* member) {
  std::vector<std::string> claims = Claims(state, member);
  std::string bytes, why;
  for (const std::string& c : claims) {
    auto b = ReadPlain(c, SIZE_MAX, &why);
    if (!b) {
      Problem("Cannot read the claimed " + c + ": " + why);
      return false;
    }
    bytes += *b;
  }
  if (bytes.empty()) return true;
  std::string to = JoinPath(JoinPath(state, kMembersDir), member);
  if (!WriteFileBytes(to, bytes)) {
    Problem("Cannot write " + to + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

void RelayRun::NoteOwnBatch(const std::string& state) {
  auto staged = ReadStaged(state);
  if (!staged) return;
  // A resumed state may have its digest in the store already; the check avoids adding it twice.
  if (!store_->Contains(AppliedKind::kRelayedBatch, staged->digest))
    store_->Add(AppliedKind::kRelayedBatch, staged->digest, 0);
  // The records are this board's own: when they come back by any road, they are not stored again.
  for (const std::vector<Digest>* ids : {&staged->fixedIds, &staged->freeIds}) store_->AddNew(AppliedKind::kRecord, *ids);
  if (store_->pending() > 0 && !store_->Commit()) Problem("Cannot note the batch in the store: " + store_->error());
}

// False ends the whole run; true lets it go on to the inbound phase, even after a problem has been
// counted.
bool RelayRun::Outbound() {
  console_.Line("Examining NetMail *.MSG Message Path....", {12, 0});
  NetmailWriter writer(config_.netmailPath);
  if (!writer.ok()) return Fail(writer.error());
  // Comes before the queue is searched, so records put back from a stopped run can be claimed
  // again in this one.
  if (!ResumeOutbound(writer)) return false;
  console_.Line("Checking for outgoing .TMP Files to Other BBSes...", {15, 0});
  console_.Line("Searching " + config_.dataPath + " for UFO.tmp...", kInfo);
  bool haveFree = !ListFiles(work_, "fufo.tmp").empty();
  if (!haveFree) {
    console_.Line("Searching " + config_.dataPath + " for FUFO.tmp...", kInfo);
    if (ListFiles(work_, "ufo.tmp").empty()) return true;
  }
  if (!LoadNodes()) return false;
  // Tested before anything is claimed, so the queue files are left untouched.
  if (nodes_->empty()) {
    Problem("node.dat names no board: UFO.TMP and FUFO.TMP stay queued");
    return true;
  }
  auto state = MakeState(kOutPrefix);
  if (!state) return true;
  bool claimed = Claim(*state, "ufo.tmp", kFixedMember) && Claim(*state, "fufo.tmp", kFreeMember);
  if (claimed && options_.afterClaim) options_.afterClaim();
  if (!claimed || !BuildMember(*state, kFixedMember) || !BuildMember(*state, kFreeMember)) {
    RequeueState(*state);
    return true;
  }
  std::string members = JoinPath(*state, kMembersDir);
  // Neither member exists when the claimed files held no bytes, so removing the state here loses
  // no record.
  if (!IsPlainFile(JoinPath(members, kFixedMember)) && !IsPlainFile(JoinPath(members, kFreeMember))) {
    console_.Line("UFO.TMP and FUFO.TMP are empty: nothing to send", kInfo);
    RemoveTree(*state);
    return true;
  }
  if (!WriteFileBytes(JoinPath(members, kSeenByMember), SeenByText(config_.ownAddress))) {
    Problem("Cannot write " + JoinPath(members, kSeenByMember) + ": " + std::strerror(errno));
    RequeueState(*state);
    return true;
  }
  // Noted before the first message goes out, so the store can know these records before another
  // board could return them.
  NoteOwnBatch(*state);
  switch (Dispatch(writer, *state, MessageKind::kAnnounce, std::nullopt)) {
    case Sent::kDone:
      RemoveTree(*state);
      return true;
    case Sent::kPackFailed:
      // A fresh state that fails to pack has announced nothing yet, so requeuing cannot send a
      // record twice.
      if (RequeueState(*state)) console_.Problem("UFO.TMP and FUFO.TMP stay queued for the next run");
      return true;
    // The state directory is left as it is, and ResumeOutbound picks it up in the next run.
    case Sent::kStopped:
      return false;
  }
  return false;
}

}  // namespace relay
}  // namespace kx
