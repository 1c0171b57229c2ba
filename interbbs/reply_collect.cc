#include "interbbs/reply_collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/plain_files.h"
#include "common/sha256.h"
#include "common/text.h"
#include "interbbs/mail_config.h"

namespace kx {
namespace {

constexpr std::string_view kCollectingSuffix = ".in";
constexpr std::string_view kPartSuffix = ".part";
// The digest's digits in a hidden name.
constexpr size_t kDigestDigits = 16;
// The most of a reply's own name a hidden name keeps (its end, with the
// extension), so that it stays far within a file name's bound.
constexpr size_t kNameKept = 64;
// A reply is a page of text; one copied across file systems is read whole.
constexpr size_t kMaxCopyBytes = 64u << 20;
constexpr ConsoleColour kPassedColour{14, 0};

// The hidden name of a reply being collected.
std::string CollectingName(const Digest& d, std::string_view name) {
  if (name.size() > kNameKept) name = name.substr(name.size() - kNameKept);
  return std::string(kCollectingPrefix) + DigestHex(d).substr(0, kDigestDigits) + "-" + std::string(name) +
         std::string(kCollectingSuffix);
}

// The reply's own name, from its hidden name.
std::string OwnName(std::string_view hidden) {
  const size_t head = std::string_view(kCollectingPrefix).size() + kDigestDigits + 1;
  if (hidden.size() <= head + kCollectingSuffix.size()) return "REPLY.UEP";
  return std::string(hidden.substr(head, hidden.size() - head - kCollectingSuffix.size()));
}

// The plain files of dir whose names start with kCollectingPrefix.
std::vector<std::string> CollectingFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kCollectingPrefix)) continue;
    if (IsPlainFile(JoinPath(dir, name))) names.emplace_back(name);
  }
  closedir(d);
  return names;
}

// Moves the file from to the name to, never replacing a file; from another
// file system it is copied to `to` + ".part" first, renamed, and then removed.
// False with errno set.
bool MoveWhole(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) == 0) return unlink(from.c_str()) == 0;
  }
  if (errno != EXDEV) return false;
  std::string why;
  auto bytes = ReadPlain(from, kMaxCopyBytes, &why);
  if (!bytes) {
    if (errno == 0) errno = EFBIG;
    return false;
  }
  const std::string part = to + std::string(kPartSuffix);
  unlink(part.c_str());  // a stopped copy's
  if (int err = CreateExclusive(part, *bytes); err != 0) {
    errno = err;
    return false;
  }
  if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int saved = errno;
    unlink(part.c_str());
    errno = saved;
    return false;
  }
  return unlink(from.c_str()) == 0;
}

// A reply on its way from its hidden name to the door.
struct Collecting {
  std::string hidden;  // its name in the data directory
  std::string from;    // where it came from, for the line shown
};

}  // namespace

ReplyCount CollectReplies(BatchConsole& console, const ReplyPlace& place, AppliedStore& store, FreeNames& names) {
  ReplyCount count;
  std::vector<Collecting> moving;
  // What a stopped run left: its replies' digests are entered first, so a
  // copy that came again since is passed by below.
  for (const std::string& name : CollectingFiles(place.dataDir)) {
    const std::string path = JoinPath(place.dataDir, name);
    if (name.ends_with(kPartSuffix)) {
      unlink(path.c_str());
      continue;
    }
    if (!name.ends_with(kCollectingSuffix)) continue;
    std::string why;
    auto d = FileDigest(path, &why);
    if (!d) {
      console.Problem("Cannot read " + path + ", a reply being collected: " + why);
      ++count.kept;
      continue;
    }
    if (!store.Contains(AppliedKind::kCollectedReply, *d)) store.Add(AppliedKind::kCollectedReply, *d);
    console.Line("Going on with " + OwnName(name) + ", a reply a stopped run was collecting");
    moving.push_back({name, JoinPath(place.dataPath, name)});
  }
  const std::vector<std::string> received = ListReceived(place.inboundDir, ".UEP");
  if (received.empty() && moving.empty()) console.Line("No replies in " + place.inboundPath);
  for (const std::string& name : received) {
    const std::string from = JoinPath(place.inboundDir, name);
    std::string why;
    auto d = FileDigest(from, &why);
    if (!d) {
      console.Problem("Cannot read " + from + ": " + why);
      ++count.kept;
      continue;
    }
    if (store.Contains(AppliedKind::kCollectedReply, *d)) {
      // A copy sent again (or twice at once): its caller has it already.
      if (unlink(from.c_str()) != 0) {
        console.Problem("Cannot delete " + from + ", a reply collected before: " + std::strerror(errno));
        ++count.kept;
        continue;
      }
      ++count.passed;
      console.Line("Reply " + JoinPath(place.inboundPath, name) + " was collected before: deleted", kPassedColour);
      continue;
    }
    const std::string hidden = CollectingName(*d, WithoutBinkdNumber(name));
    if (!MoveWhole(from, JoinPath(place.dataDir, hidden))) {
      console.Problem("Cannot move " + from + ": " + std::strerror(errno));
      ++count.kept;
      continue;
    }
    store.Add(AppliedKind::kCollectedReply, *d);
    moving.push_back({hidden, from});
  }
  if (moving.empty()) return count;
  // Entered before the door can see them: a stop from here on leaves each
  // reply under its hidden name, and the next run moves it on.
  if (store.pending() > 0 && !store.Commit()) {
    count.kept += static_cast<int>(moving.size());
    console.Problem("Cannot enter the replies in " + store.path() + ": " + store.error() + "; " +
                    NumberText(static_cast<int64_t>(moving.size())) + (moving.size() == 1 ? " waits" : " wait") +
                    " in " + place.dataPath + " for the next run");
    return count;
  }
  for (const Collecting& c : moving) {
    const std::string wanted = OwnName(c.hidden);
    auto moved = MoveToFreeName(JoinPath(place.dataDir, c.hidden), place.dataDir, names, wanted);
    if (!moved) {
      console.Problem("Cannot move " + JoinPath(place.dataDir, c.hidden) + " to a reply name: " + std::strerror(errno));
      ++count.kept;
      continue;
    }
    ++count.collected;
    const std::string to = JoinPath(place.dataPath, *moved);
    console.Line(*moved == wanted ? "Moved " + c.from + " to " + to : "Moved " + c.from + " to " + to + " (name taken)");
  }
  return count;
}

}  // namespace kx
