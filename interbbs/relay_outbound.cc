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

// The queue file at path, open and locked, and still the file at the path (the
// same protocol as the door's appends); -1 on failure.
int LockQueueAt(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (!WaitLock(fd, kClaimWaitMs)) {
      close(fd);
      return -1;
    }
    struct stat held, now;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return fd;
    close(fd);
  }
  return -1;
}

}  // namespace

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

bool RelayRun::Requeue(const std::vector<std::string>& claims, const char* queueName) {
  if (claims.empty()) return true;
  std::string queue = ResolvePath(Local(queueName));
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
  int fd = LockQueueAt(queue);
  if (fd < 0) {
    Problem("Cannot lock " + queue + " to put the claimed records back; they stay in " + claims[0]);
    return false;
  }
  auto queued = ReadPlain(queue, SIZE_MAX, &why);
  std::string temp = JoinPath(area_, std::string(queueName) + ".requeue");
  bool ok = queued && WriteFileBytes(temp, bytes + *queued) && rename(temp.c_str(), queue.c_str()) == 0;
  int saved = errno;
  close(fd);
  if (!ok) {
    unlink(temp.c_str());
    Problem("Cannot put the claimed records back into " + queue + ": " + std::strerror(saved) +
            "; they stay in " + claims[0]);
    return false;
  }
  for (const std::string& c : claims) unlink(c.c_str());
  return true;
}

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
    if (!IsPlainFile(JoinPath(state, kBundleFile))) {
      if (RequeueState(state)) console_.Line("Put back into the queue the records a stopped run had claimed", kInfo);
      continue;
    }
    console_.Line("Sending the bundle a stopped run made to the boards it had not reached", kInfo);
    NoteOwnBatch(state);
    Sent s = Dispatch(writer, state, MessageKind::kAnnounce, std::nullopt);
    if (s == Sent::kStopped) return false;
    if (s == Sent::kDone) DiscardState(state);
    // kPackFailed: the bundle went before every board had it; the state stays.
  }
  return true;
}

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
      if (errno == ENOENT) continue;
      Problem("Cannot claim " + Local(name) + ": " + std::strerror(errno));
      return false;
    }
    ++k;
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
  if (!staged || store_->Contains(AppliedKind::kRelayedBatch, staged->digest)) return;
  store_->Add(AppliedKind::kRelayedBatch, staged->digest, 0);
  if (!store_->Commit()) Problem("Cannot note the batch in the store: " + store_->error());
}

bool RelayRun::Outbound() {
  console_.Line("Examining NetMail *.MSG Message Path....", {12, 0});
  NetmailWriter writer(config_.netmailPath);
  if (!writer.ok()) return Fail(writer.error());
  if (!ResumeOutbound(writer)) return false;
  console_.Line("Checking for outgoing .TMP Files to Other BBSes...", {15, 0});
  console_.Line("Searching " + config_.dataPath + " for UFO.tmp...", kInfo);
  bool haveFree = !ListFiles(work_, "fufo.tmp").empty();
  if (!haveFree) {
    console_.Line("Searching " + config_.dataPath + " for FUFO.tmp...", kInfo);
    if (ListFiles(work_, "ufo.tmp").empty()) return true;
  }
  if (!LoadNodes()) return false;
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
  NoteOwnBatch(*state);
  switch (Dispatch(writer, *state, MessageKind::kAnnounce, std::nullopt)) {
    case Sent::kDone:
      RemoveTree(*state);
      return true;
    case Sent::kPackFailed:
      if (RequeueState(*state)) console_.Line("UFO.TMP and FUFO.TMP stay queued for the next run", kProblem);
      return true;
    case Sent::kStopped:
      return false;
  }
  return false;
}

}  // namespace relay
}  // namespace kx
