#include "interbbs/packet_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "common/files.h"
#include "interbbs/flow_files.h"
#include "interbbs/packet_mend.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

bool IsPlainFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plain files at the top of dir whose names pass the test, sorted.
template <typename Test>
std::vector<std::string> FilesIn(const std::string& dir, Test test) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (test(std::string(e->d_name)) && IsPlainFile(JoinPath(dir, e->d_name))) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool IsLoosePacketOfNode(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  const char flavour = static_cast<char>(std::tolower(static_cast<unsigned char>(name[9])));
  return std::strchr("ochdi", flavour) != nullptr && std::tolower(static_cast<unsigned char>(name[10])) == 'u' &&
         std::tolower(static_cast<unsigned char>(name[11])) == 't';
}

std::string FlowForLoosePacket(const std::string& name) {
  const bool upper = std::isupper(static_cast<unsigned char>(name[10])) != 0;
  char flavour = static_cast<char>(std::tolower(static_cast<unsigned char>(name[9])));
  if (flavour == 'o') flavour = 'f';
  std::string ext = std::string(1, flavour) + "lo";
  if (upper)
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.substr(0, 9) + ext;
}

std::vector<std::string> NameLoosePackets(const std::vector<std::string>& outbounds, ExchangeNamer& namer,
                                          int busy_wait_ms, std::vector<std::string>* problems) {
  std::vector<std::string> renamed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
  std::set<std::string> seen;
  for (const std::string& dir : outbounds) {
    const std::string out = ResolvePath(dir);
    if (!seen.insert(out).second) continue;
    FreeNames names(out);
    for (const std::string& name : FilesIn(out, IsLoosePacketOfNode)) {
      const std::string from = JoinPath(out, name), stem = name.substr(0, 8);
      const std::string bsy = TakeFlowBusy(out, stem, deadline);
      if (bsy.empty()) {
        problems->push_back("The mailer keeps " + JoinPath(out, stem + ".bsy") + " busy; " + from +
                            " is sent under the mailer's name");
        continue;
      }
      // A session that ended while we waited for the flag may have sent it.
      // A packet the tosser could not write whole (its disk full) is cut
      // after its last whole message, or set aside when it holds none: the
      // other board would set it aside as bad, whole messages and all.
      MendResult mended;
      if (IsPlainFile(from)) {
        mended = MendPacket(from, JoinPath(DirOf(out), "bad-packets"));
        if (mended.outcome != MendOutcome::kWhole) problems->push_back(from + ": " + mended.note);
      }
      if (IsPlainFile(from) && (mended.outcome == MendOutcome::kWhole || mended.outcome == MendOutcome::kMended)) {
        std::optional<std::string> to = MoveToFreeName(from, out, names, namer.Next(".pkt"));
        const std::string flow = JoinPath(out, FlowForLoosePacket(name));
        if (!to) {
          problems->push_back("Cannot rename " + from + ": " + std::strerror(errno));
        } else if (!AppendFlowLine(flow, JoinPath(out, *to))) {
          const int err = errno;
          if (renameat2(AT_FDCWD, JoinPath(out, *to).c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0)
            problems->push_back("Cannot give " + JoinPath(out, *to) + " its name " + name + " back: " +
                                std::strerror(errno) + " (the next run lists it)");
          problems->push_back("Cannot add " + JoinPath(out, *to) + " to " + flow + ": " + std::strerror(err));
        } else {
          renamed.push_back(from + " -> " + JoinPath(out, *to));
        }
      }
      unlink(bsy.c_str());
    }
  }
  return renamed;
}

}  // namespace kx
