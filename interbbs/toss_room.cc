/*
 * Weighs the mail waiting in an inbound directory against the room on the file systems a toss
 * writes to, and puts back bundles that were set aside though whole. CheckTossRoom runs the first
 * job: ReadWaitingMail sums the sizes, TossRoomProblem turns them into a need for each file
 * system, and the answer becomes one line and a return code. PutBackSetAsideBundles is separate
 * and changes the inbound. The directory is the only state the two share, so a bundle put back is
 * counted only by a check made afterwards.
 */
#include "interbbs/toss_room.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "common/process.h"
#include "common/room_probe.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "interbbs/bundle_mend.h"
#include "interbbs/packet_mend.h"

namespace kx {
namespace {

// Stops at the maximum instead of wrapping: a wrapped sum would be small and make a full disk look
// roomy.
uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// True when unzip finds every member of the archive sound.
bool ArchiveIsWhole(const std::string& path) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  const ProcessResult r = RunProcess({"unzip", "-tqq", path}, o);
  if (null >= 0) close(null);
  return r.Ok();
}

// The packets the tosser set aside under a member's name: MEMBER.bad, or
// MEMBER.bad,N when that was taken.
std::vector<std::string> SetAsideCopies(const std::string& inbound, const std::string& member) {
  std::vector<std::string> out;
  const std::string stem = member + ".bad";
  if (DIR* d = opendir(inbound.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The stem matches in any case; what follows must be nothing or a comma and at least one
      // digit, so .bad and .bad,12 pass while .bad, and .bad2 do not.
      if (name.size() < stem.size() || !EqualsNoCase(name.substr(0, stem.size()), stem)) continue;
      const std::string rest = name.substr(stem.size());
      if (rest.empty() || (rest.size() > 1 && rest[0] == ',' &&
                           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
        out.push_back(inbound + "/" + name);
    }
    closedir(d);
  }
  return out;
}

// The division tests for overflow before multiplying; n of 0 skips it and gives 0.
uint64_t Times(uint64_t a, uint64_t n) { return n != 0 && a > UINT64_MAX / n ? UINT64_MAX : a * n; }

}  // namespace

WaitingMail ReadWaitingMail(const std::string& inbound) {
  WaitingMail w;
  DIR* d = opendir(inbound.c_str());
  // An inbound that cannot be opened gives the same zeros as an empty one.
  if (!d) return w;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const bool bundle = IsBundleName(name), packet = !bundle && IsLoosePacketName(name);
    if (!bundle && !packet) continue;
    const std::string path = inbound + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is passed over, as a directory is.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const uint64_t own = static_cast<uint64_t>(st.st_size);
    w.packed = Add(w.packed, own);
    std::string why;
    auto members = bundle ? ReadZipDirectory(path, &why) : std::nullopt;
    // Loose packets and bundles with an unreadable directory both arrive here without members and
    // share the branch that counts a file at its own size.
    if (members) {
      ++w.bundles;
      for (const ZipMember& m : *members) {
        w.largest = std::max(w.largest, m.size);
        w.total = Add(w.total, m.size);
      }
    } else {
      bundle ? ++w.bundles : ++w.packets;
      w.largest = std::max(w.largest, own);
      w.total = Add(w.total, own);
    }
  }
  closedir(d);
  return w;
}

std::string TossRoomProblem(const WaitingMail& mail, const std::vector<std::string>& dirs) {
  if (mail.bundles + mail.packets == 0) return "";
  // The directories by file system: one that holds several takes the mail once for each.
  std::map<dev_t, std::pair<std::string, uint64_t>> systems;
  for (const std::string& dir : dirs) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + ": no such directory";
    // emplace keeps an existing entry, so the first directory seen on a file system is the one
    // probed and named, while the count grows for each further one.
    auto [at, added] = systems.emplace(st.st_dev, std::make_pair(dir, uint64_t{0}));
    ++at->second.second;
  }
  // With 1800000 bytes unpacked and two directories on one file system, the need is 3600000 +
  // 1048576 = 4648576, unless the packing ratio sets a lower cap; with one directory it is
  // 2848576.
  for (const auto& [dev, system] : systems) {
    const auto& [dir, times] = system;
    // The sizes a bundle declares count up to kMaxPackingRatio times its own
    // (room_probe.h); the slack is the blocks of the files the toss writes.
    const uint64_t need =
        Add(std::min(Times(mail.total, times), Times(Times(mail.packed, times), kMaxPackingRatio)), kTossSlackBytes);
    // The largest file is held to the need, which the ratio cap may have brought below a member's
    // declared size.
    const std::string why = RoomProblem(dir, need, std::min(mail.largest, need), need);
    if (!why.empty()) return dir + ": " + why;
  }
  return "";
}

int PutBackSetAsideBundles(const std::string& inbound, std::FILE* out) {
  std::vector<std::string> aside;
  if (DIR* d = opendir(inbound.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Twelve characters of bundle name and four of .bad make 16, as in 00000001.MO0.bad.
      if (name.size() == 16 && EqualsNoCase(name.substr(12), ".bad") && IsBundleName(name.substr(0, 12)))
        aside.push_back(name);
    }
    closedir(d);
  }
  // Renaming starts only once the listing is complete, and sorting makes the order independent of
  // readdir.
  std::sort(aside.begin(), aside.end());
  int back = 0;
  for (const std::string& name : aside) {
    const std::string path = inbound + "/" + name, to = inbound + "/" + name.substr(0, 12);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string why;
    auto members = ReadZipDirectory(path, &why);
    if (!members || members->empty() || !ArchiveIsWhole(path)) continue;
    // RENAME_NOREPLACE tests for a free name and renames in one step; when the name is taken, both
    // files stay as they are.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      std::fprintf(out, "cannot put back %s, set aside though whole: %s\n", path.c_str(), std::strerror(errno));
      continue;
    }
    ++back;
    std::fprintf(out, "put back %s: the tosser set it aside though it is whole (it could not unpack it here)\n",
                 to.c_str());
    for (const ZipMember& m : *members) {
      // An empty name would give the bare stem .bad, and a name with a slash can match no
      // directory entry.
      if (m.name.find('/') != std::string::npos || m.name.empty() || m.name[0] == '.') continue;
      for (const std::string& part : SetAsideCopies(inbound, m.name)) {
        struct stat ps;
        // Size is what tells a cut copy: one as long as its member stays. unlink comes last, so it
        // runs only after the other tests pass.
        if (lstat(part.c_str(), &ps) == 0 && S_ISREG(ps.st_mode) && static_cast<uint64_t>(ps.st_size) != m.size &&
            unlink(part.c_str()) == 0)
          std::fprintf(out, "removed %s, a cut copy of its member %s\n", part.c_str(), m.name.c_str());
      }
    }
  }
  return back;
}

int CheckTossRoom(const std::string& inbound, const std::vector<std::string>& dirs, std::FILE* out) {
  const WaitingMail mail = ReadWaitingMail(inbound);
  const std::string why = TossRoomProblem(mail, dirs);
  // The total can stand at UINT64_MAX, which would turn negative as int64_t, so it is capped
  // first.
  const std::string what = NumberText(mail.bundles) + " bundles and " + NumberText(mail.packets) + " packets (" +
                           NumberText(static_cast<int64_t>(std::min<uint64_t>(mail.total, INT64_MAX))) +
                           " bytes unpacked)";
  if (why.empty()) {
    std::fprintf(out, "room to toss %s\n", what.c_str());
    return 0;
  }
  std::fprintf(out, "no room to toss %s: %s; they wait in %s\n", what.c_str(), why.c_str(), inbound.c_str());
  return 1;
}

}  // namespace kx
