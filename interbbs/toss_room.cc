#include "interbbs/toss_room.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/room_probe.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "interbbs/bundle_mend.h"
#include "interbbs/packet_mend.h"

namespace kx {
namespace {

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t Times(uint64_t a, uint64_t n) { return n != 0 && a > UINT64_MAX / n ? UINT64_MAX : a * n; }

}  // namespace

WaitingMail ReadWaitingMail(const std::string& inbound) {
  WaitingMail w;
  DIR* d = opendir(inbound.c_str());
  if (!d) return w;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const bool bundle = IsBundleName(name), packet = !bundle && IsLoosePacketName(name);
    if (!bundle && !packet) continue;
    const std::string path = inbound + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const uint64_t own = static_cast<uint64_t>(st.st_size);
    w.packed = Add(w.packed, own);
    std::string why;
    auto members = bundle ? ReadZipDirectory(path, &why) : std::nullopt;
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
    auto [at, added] = systems.emplace(st.st_dev, std::make_pair(dir, uint64_t{0}));
    ++at->second.second;
  }
  for (const auto& [dev, system] : systems) {
    const auto& [dir, times] = system;
    const std::string why =
        RoomProblem(dir, Times(mail.packed, times), mail.largest, Times(mail.total, times));
    if (!why.empty()) return dir + ": " + why;
  }
  return "";
}

int CheckTossRoom(const std::string& inbound, const std::vector<std::string>& dirs, std::FILE* out) {
  const WaitingMail mail = ReadWaitingMail(inbound);
  const std::string why = TossRoomProblem(mail, dirs);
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
