#include "interbbs/sent_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "common/files.h"
#include "common/le.h"
#include "common/process.h"
#include "common/text.h"
#include "interbbs/mail_config.h"
#include "interbbs/netmail.h"
#include "interbbs/flow_files.h"
#include "interbbs/packet_names.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

constexpr size_t kHeaderSize = 190;
constexpr size_t kSubjectOffset = 72;
constexpr size_t kSubjectWidth = 72;
constexpr size_t kAttributeOffset = 186;
constexpr const char* kLinkPrefix = "kxsent.";
// A stored message of ours is a header and a few lines; more is not kept.
constexpr size_t kMaxMessageBytes = 64 * 1024;
// How long `unzip -p` may take to give a bundle's first packet header.
constexpr int kUnzipWaitMs = 5000;
using Clock = std::chrono::steady_clock;

// The canonical absolute path of an existing directory, or "".
std::string RealDir(const std::string& dir) {
  // With a null second argument realpath() allocates the result, so it is copied and freed here.
  // Resolving symbolic links lets two spellings of one directory compare equal as strings.
  char* p = realpath(ResolvePath(dir.empty() ? "." : dir).c_str(), nullptr);
  if (!p) return "";
  std::string out(p);
  free(p);
  return out;
}

// lstat() does not follow links, so a symbolic link is refused even when it points to a regular
// file. *st is filled only on success.
bool IsPlain(const std::string& path, struct stat* st = nullptr) {
  struct stat s;
  if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

// The header of a stored message: its attribute and subject; nullopt when short.
struct Header {
  unsigned attribute = 0;
  std::string subject;
};
std::optional<Header> ReadHeader(const std::string& path) {
  if (!IsPlain(path)) return std::nullopt;
  std::optional<std::string> b = ReadFileBytes(path, kHeaderSize);
  if (!b || b->size() < kHeaderSize) return std::nullopt;
  Header h;
  h.attribute = LeU16(*b, kAttributeOffset);
  std::string s = FieldText(*b, kSubjectOffset, kSubjectWidth);
  // Without a NUL, find() gives npos and substr() keeps the whole field.
  h.subject = s.substr(0, s.find('\0'));
  return h;
}

// The attached file of a header as an absolute path inside data (real path),
// or "" when it lies elsewhere.
std::string AttachedInData(const Header& h, const std::string& data) {
  if ((h.attribute & kMsgFileAttached) == 0 || h.subject.empty()) return "";
  std::string subject = ResolvePath(h.subject);
  size_t slash = subject.rfind('/');
  // For "/q.pkt" the slash is at 0; max() keeps one character, so the directory is "/" and not an
  // empty name, which RealDir would take for the current directory.
  std::string dir = slash == std::string::npos ? "." : subject.substr(0, std::max<size_t>(slash, 1));
  std::string name = slash == std::string::npos ? subject : subject.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || RealDir(dir) != data) return "";
  // Built from data and not from the subject's own spelling, so one file gives the same string
  // each time; RemoveSentFiles compares and groups by that string.
  std::string file = JoinPath(data, name);
  return IsPlain(file) ? file : "";
}

std::vector<std::string> MessageFiles(const std::string& netmail) {
  std::vector<std::string> names = ListFiles(netmail, "*.msg");
  std::sort(names.begin(), names.end());
  return names;
}


// A hard link to file in a fresh kxsent.<stem>[.n] directory of outbound; "" on failure.
std::string LinkFor(const std::string& outbound, const std::string& stem, const std::string& file,
                    std::vector<std::string>* problems) {
  std::string base = file.substr(file.rfind('/') + 1);
  for (int n = 0; n < 1000; ++n) {
    std::string dir = JoinPath(outbound, kLinkPrefix + stem + (n ? "." + std::to_string(n) : ""));
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) break;  // the umask cuts it, as the outbound's files
    std::string target = JoinPath(dir, base);
    if (link(file.c_str(), target.c_str()) == 0) return target;
    if (errno != EEXIST) {
      problems->push_back("Cannot link " + file + " to " + target + ": " + std::strerror(errno));
      return "";
    }
  }
  problems->push_back("Cannot find a free directory for a link to " + file + " in " + outbound);
  return "";
}

void RemoveEmptyLinkDirs(const std::string& outbound) {
  if (DIR* d = opendir(outbound.c_str())) {
    std::vector<std::string> dirs;
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, kLinkPrefix, std::strlen(kLinkPrefix)) == 0) dirs.push_back(e->d_name);
    closedir(d);
    // Names are gathered first so that the directory is not changed while readdir() walks it.
    for (const std::string& name : dirs) rmdir(JoinPath(outbound, name).c_str());  // only empty ones go
  }
}

// True once no outbound holds a busy flag of the mailer's (a session with that
// board runs); false when one is still there at the deadline.
bool WaitUntilIdle(const std::vector<std::string>& outbounds, Clock::time_point deadline) {
  for (;;) {
    bool busy = false;
    for (const std::string& dir : outbounds) {
      if (DIR* d = opendir(ResolvePath(dir).c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name.size() > 4 && (EqualsNoCase(name.substr(name.size() - 4), ".bsy") ||
                                  EqualsNoCase(name.substr(name.size() - 4), ".csy")))
            busy = true;
        }
        closedir(d);
      }
    }
    if (!busy) return true;
    if (Clock::now() >= deadline) return false;
    poll(nullptr, 0, kBusyPollMs);
  }
}

}  // namespace

std::vector<PendingAttach> PendingAttaches(const std::string& netmail_dir, const std::string& data_dir) {
  std::vector<PendingAttach> out;
  std::string data = RealDir(data_dir);
  if (data.empty()) return out;
  for (const std::string& name : MessageFiles(netmail_dir)) {
    std::optional<Header> h = ReadHeader(JoinPath(ResolvePath(netmail_dir), name));
    if (!h || (h->attribute & kMsgLocal) == 0 || (h->attribute & kMsgSent) != 0) continue;
    std::string file = AttachedInData(*h, data);
    if (!file.empty()) out.push_back({name, file});
  }
  return out;
}

std::vector<std::string> RemoveSentFiles(const std::vector<PendingAttach>& noted, const std::string& netmail_dir,
                                         const std::string& data_dir) {
  std::string data = RealDir(data_dir);
  std::string netmail = ResolvePath(netmail_dir);
  // Files a message still waiting attaches, whoever wrote it.
  std::set<std::string> waiting;
  // The directory is read afresh, so a Local message written during the scan also keeps its file
  // from being removed.
  for (const PendingAttach& p : PendingAttaches(netmail_dir, data_dir)) waiting.insert(p.file);
  std::map<std::string, bool> allSent;
  for (const PendingAttach& p : noted) {
    std::optional<Header> h = ReadHeader(JoinPath(netmail, p.message));
    // A message that is gone gives no header and counts as sent. One that now attaches something
    // else is a different message under a reused name, so the noted one has left too.
    bool sent = !h || (h->attribute & kMsgSent) != 0 || AttachedInData(*h, data) != p.file;
    auto [it, fresh] = allSent.emplace(p.file, sent);
    // One unsent message is enough to keep the file: true for 2.msg and false for 3.msg leaves
    // false.
    if (!fresh) it->second = it->second && sent;
  }
  std::vector<std::string> removed;
  for (const auto& [file, sent] : allSent) {
    if (!sent || waiting.count(file) || !IsPlain(file)) continue;
    if (unlink(file.c_str()) == 0) removed.push_back(file);
  }
  return removed;
}

namespace {

// Files an earlier "^" line sends, by device and inode.
// How many "^" lines of all flow files (busy or not) name each file.
using Claims = std::map<std::pair<dev_t, ino_t>, int>;

// Writes the flow file's lines back whole (a temporary file renamed over it).
bool RewriteFlow(const std::string& path, const std::vector<FlowLine>& lines) {
  std::string text;
  for (const FlowLine& l : lines) text += l.text + l.end;
  const std::string temp = path + ".kxsent";
  if (WriteFileBytes(temp, text) && rename(temp.c_str(), path.c_str()) == 0) return true;
  const int err = errno;
  unlink(temp.c_str());
  errno = err;
  return false;
}

// The links in outbound's kxsent.<stem>[.n] directories that no flow line of
// their board names: a run stopped between making a link and rewriting its
// line leaves one. A "^" line of that board whose file is gone and has the
// link's name sends the link instead; any other such link is removed (its
// line still sends the file it shares, or the file was sent). Returns the
// lines rewritten.
int AdoptStrayLinks(const std::string& outbound, Clock::time_point deadline, std::vector<std::string>* problems) {
  std::map<std::string, std::vector<std::string>> by_stem;  // stem -> link directories
  if (DIR* d = opendir(outbound.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(kLinkPrefix, 0) != 0) continue;
      const std::string rest = name.substr(std::strlen(kLinkPrefix));
      by_stem[rest.substr(0, rest.find('.'))].push_back(JoinPath(outbound, name));
    }
    closedir(d);
  }
  int adopted = 0;
  for (const auto& [stem, dirs] : by_stem) {
    const std::string bsy = TakeFlowBusy(outbound, stem, deadline);
    if (bsy.empty()) continue;  // the next run looks again
    std::map<std::string, std::vector<FlowLine>> flows;
    std::set<std::string> named;
    for (const std::string& flow : ListFiles(outbound, stem + ".?lo")) {
      std::vector<FlowLine>& lines = flows[flow];
      lines = SplitFlow(ReadFileBytes(JoinPath(outbound, flow), kMaxFlowBytes).value_or(""));
      for (const FlowLine& l : lines)
        if (!l.text.empty()) named.insert(std::strchr("^#~-!@", l.text[0]) ? l.text.substr(1) : l.text);
    }
    std::set<std::string> changed;
    for (const std::string& dir : dirs)
      for (const std::string& base : ListFiles(dir, "*")) {
        const std::string link = JoinPath(dir, base);
        if (named.count(link) || !IsPlain(link)) continue;
        bool used = false;
        for (auto& [flow, lines] : flows)
          for (FlowLine& l : lines)
            if (!used && l.text.size() > 1 && l.text[0] == '^' && BaseOf(l.text.substr(1)) == base &&
                !IsPlain(l.text.substr(1))) {
              l.text = "^" + link;
              used = true;
              changed.insert(flow);
            }
        if (used) {
          ++adopted;
          named.insert(link);
        } else {
          unlink(link.c_str());
        }
      }
    for (const std::string& flow : changed)
      if (!RewriteFlow(JoinPath(outbound, flow), flows[flow]))
        problems->push_back("Cannot rewrite " + JoinPath(outbound, flow) + ": " + std::strerror(errno));
    unlink(bsy.c_str());
  }
  RemoveEmptyLinkDirs(outbound);
  return adopted;
}

// Calls f(flow path, line) for every line of every flow file of the outbounds.
template <typename F>
void ForEachFlowLine(const std::vector<std::string>& outbounds, F f) {
  for (const std::string& dir : outbounds) {
    const std::string outbound = ResolvePath(dir);
    for (const std::string& flow : ListFiles(outbound, "*.?lo")) {
      if (!IsFlowName(flow)) continue;
      const std::string path = JoinPath(outbound, flow);
      for (const FlowLine& l : SplitFlow(ReadFileBytes(path, kMaxFlowBytes).value_or(""))) f(path, l);
    }
  }
}

Claims ClaimsOfFlows(const std::vector<std::string>& outbounds) {
  Claims claims;
  std::set<std::pair<std::string, std::string>> counted;  // a directory named twice is read once
  ForEachFlowLine(outbounds, [&](const std::string& flow, const FlowLine& l) {
    struct stat st;
    std::string real = RealDir(DirOf(flow)) + "/" + BaseOf(flow);
    if (l.text.size() > 1 && l.text[0] == '^' && IsPlain(l.text.substr(1), &st) &&
        counted.insert({real, l.text}).second)
      ++claims[{st.st_dev, st.st_ino}];
  });
  return claims;
}

// The shared copies a run has given links for are named, before any flow
// line stops naming them, in this note of the first outbound: a run stopped
// after rewriting the lines and before removing the copies leaves it, and
// the next run removes what it lists as the run would have.
constexpr const char* kSharedNote = "kxsent-shared.lst";

bool WriteSharedNote(const std::string& note, const std::set<std::string>& replaced) {
  std::string text;
  for (const std::string& file : replaced) text += file + "\n";
  const std::string temp = note + ".new";
  if (WriteFileBytes(temp, text) && rename(temp.c_str(), note.c_str()) == 0) return true;
  const int err = errno;
  unlink(temp.c_str());
  errno = err;
  return false;
}

int SeparateIn(const std::string& outbound_dir, Clock::time_point deadline, const Claims& claims,
               std::set<std::string>& replaced, const std::string& note,
               const std::map<std::string, std::string>& originals, std::vector<std::string>* problems) {
  std::string outbound = ResolvePath(outbound_dir);
  RemoveEmptyLinkDirs(outbound);
  std::vector<std::string> flows;
  if (DIR* d = opendir(outbound.c_str())) {
    while (dirent* e = readdir(d))
      if (IsFlowName(e->d_name) && IsPlain(JoinPath(outbound, e->d_name))) flows.push_back(e->d_name);
    closedir(d);
  } else {
    problems->push_back("Cannot read the outbound directory " + outbound + ": " + std::strerror(errno));
    return 0;
  }
  std::sort(flows.begin(), flows.end());
  int rewritten = 0;
  for (const std::string& flow : flows) {
    std::string stem = flow.substr(0, flow.size() - 4);
    std::string path = JoinPath(outbound, flow);
    std::string bsy = TakeFlowBusy(outbound, stem, deadline);
    if (bsy.empty()) {
      problems->push_back("The mailer keeps " + path + " busy; its shared files were not separated");
      continue;
    }
    std::optional<std::string> bytes = ReadFileBytes(path, kMaxFlowBytes);
    std::vector<FlowLine> lines = SplitFlow(bytes.value_or(""));
    int changed = 0;
    const size_t replaced_before = replaced.size();
    for (FlowLine& l : lines) {
      if (l.text.size() < 2 || l.text[0] != '^') continue;
      struct stat st;
      if (!IsPlain(l.text.substr(1), &st)) {
        // A session with another board sent the shared copy (and deleted it)
        // before this line had a link of its own: the original stands in.
        auto o = originals.find(BaseOf(l.text.substr(1)));
        if (o == originals.end() || !IsPlain(o->second)) continue;
        std::string own = LinkFor(outbound, stem, o->second, problems);
        if (own.empty()) continue;
        l.text = "^" + own;
        ++changed;
        continue;
      }
      // A line that already sends a link of its own (an earlier run's) is
      // separated: its link shares the file's inode, but it is no second
      // claim on the file.
      const std::string parent = BaseOf(DirOf(l.text.substr(1)));
      const std::string mine = kLinkPrefix + stem;
      if (DirOf(DirOf(l.text.substr(1))) == outbound && (parent == mine || parent.rfind(mine + ".", 0) == 0))
        continue;
      // A board crashmail found busy gets the same file later: it is set
      // aside as NAME.orphan and listed under NAME at a later run (its toss
      // or scan), when this line's session may have deleted NAME already.
      // Every line of a shared file gets a link, the first too: a session
      // with any of the boards may start at any moment and delete the file
      // it sends, before the lines after it have theirs.
      const bool awaited = IsPlain(l.text.substr(1) + ".orphan");
      const auto claimed = claims.find({st.st_dev, st.st_ino});
      const bool shared = claimed != claims.end() && claimed->second > 1;
      if (!awaited && !shared) continue;
      std::string own = LinkFor(outbound, stem, l.text.substr(1), problems);
      if (own.empty()) continue;
      replaced.insert(l.text.substr(1));
      l.text = "^" + own;
      ++changed;
    }
    if (replaced.size() != replaced_before && !WriteSharedNote(note, replaced))
      problems->push_back("Cannot write " + note + ": " + std::strerror(errno));
    if (changed > 0) {
      if (RewriteFlow(path, lines))
        rewritten += changed;
      else
        problems->push_back("Cannot rewrite " + path + ": " + std::strerror(errno));
    }
    unlink(bsy.c_str());
  }
  return rewritten + AdoptStrayLinks(outbound, deadline, problems);
}

}  // namespace

std::optional<PacketDestination> ReadPacketDestination(std::string_view header) {
  if (header.size() < kPacketHeaderSize) return std::nullopt;
  PacketDestination d;
  d.node = LeU16(header, 2);
  d.net = LeU16(header, 22);
  d.zone = LeU16(header, 48);
  if (d.zone == 0) d.zone = LeU16(header, 36);
  if (d.zone == 0) return std::nullopt;
  return d;
}

namespace {

// An echomail bundle (XXXXXXXX.MO0 ... .SU9) or a packet, by its name.
bool IsEchomailFile(const std::string& name) {
  return (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".pkt")) || IsBundleName(name, true);
}

// The first bytes of a bundle's first member (`unzip -p`), or of a packet;
// nullopt when they cannot be read.
std::optional<std::string> FirstPacketBytes(const std::string& path) {
  if (EqualsNoCase(path.substr(path.size() - 4), ".pkt")) return ReadFileBytes(path, kPacketHeaderSize);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // unzip gets none of our streams: one left behind by a stopped kxsent would
  // hold the mail event's pipe open, and the event with it.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.stdinFd = o.stderrFd = null;
  o.stdoutFd = fds[1];
  SpawnedProcess p = SpawnProcess({"unzip", "-p", "--", path}, o);
  close(fds[1]);
  if (null >= 0) close(null);
  std::string out;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kUnzipWaitMs);
  char buf[kPacketHeaderSize];
  while (p.pid > 0 && out.size() < kPacketHeaderSize) {
    pollfd pf{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = read(fds[0], buf, kPacketHeaderSize - out.size());
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (p.pid <= 0) return std::nullopt;
  // A header read whole is enough: unzip is stopped at once with SIGKILL
  // (its SIGTERM handler was seen to hang for good). Fewer bytes count only
  // from a whole run, which ends by itself (signal 0 sends nothing).
  if (out.size() >= kPacketHeaderSize) {
    StopProcess(p.pid, SIGKILL, 0);
    return out;
  }
  if (!StopProcess(p.pid, 0, 2000).Ok()) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> ListUnlistedMail(const std::vector<std::string>& outbounds, int busy_wait_ms,
                                          std::vector<std::string>* removed, std::vector<std::string>* problems) {
  std::vector<std::string> listed_now;
  if (outbounds.empty()) return listed_now;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busy_wait_ms);
  // Every file a flow line names, whatever its mark.
  std::set<std::string> named;
  std::vector<std::string> dirs;
  for (const std::string& dir : outbounds) {
    const std::string out = ResolvePath(dir);
    dirs.push_back(out);
    if (DIR* d = opendir(out.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!IsFlowName(e->d_name)) continue;
        for (const FlowLine& l : SplitFlow(ReadFileBytes(JoinPath(out, e->d_name), kMaxFlowBytes).value_or(""))) {
          const bool marked = !l.text.empty() && std::strchr("^#~-!@", l.text[0]) != nullptr;
          if (!l.text.empty()) named.insert(ResolvePath(marked ? l.text.substr(1) : l.text));
        }
      }
      closedir(d);
    }
  }
  for (const std::string& out : dirs) {
    std::vector<std::string> found;
    if (DIR* d = opendir(out.c_str())) {
      while (dirent* e = readdir(d))
        if (IsEchomailFile(e->d_name) && IsPlain(JoinPath(out, e->d_name))) found.push_back(e->d_name);
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
      const std::string path = JoinPath(out, name);
      if (named.count(path)) continue;
      // A file of two names is kxsent's own link to a listed file (a bundle
      // renamed by a run stopped on the way): crashmail never makes one.
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && st.st_nlink > 1) continue;
      std::optional<std::string> first = FirstPacketBytes(path);
      if (first && first->empty()) {
        // A crashmail stopped while it wrote the packet: nothing to send.
        if (unlink(path.c_str()) == 0) removed->push_back(path);
        continue;
      }
      std::optional<PacketDestination> to = ReadPacketDestination(first.value_or(""));
      if (!to) {
        problems->push_back(path + " is named by no flow file, and names no board");
        continue;
      }
      // The zone's own directory (OUTBOUND.ZZZ), else the default zone's.
      char ext[16], stem[16];
      snprintf(ext, sizeof ext, ".%03x", to->zone & 0xfff);
      snprintf(stem, sizeof stem, "%04x%04x", to->net & 0xffff, to->node & 0xffff);
      std::string zone_dir = dirs[0];
      for (const std::string& dir : dirs)
        if (dir.size() > 4 && EqualsNoCase(dir.substr(dir.size() - 4), ext)) zone_dir = dir;
      const std::string bsy = TakeFlowBusy(zone_dir, stem, deadline);
      if (bsy.empty()) {
        problems->push_back("The mailer keeps " + JoinPath(zone_dir, std::string(stem) + ".flo") + " busy; " +
                            path + " is named by no flow file yet");
        continue;
      }
      const std::string flow = JoinPath(zone_dir, std::string(stem) + ".flo");
      if (AppendFlowLine(flow, path)) {
        listed_now.push_back(path);
        named.insert(path);
      } else {
        problems->push_back("Cannot add " + path + " to " + flow + ": " + std::strerror(errno));
      }
      unlink(bsy.c_str());
    }
  }
  return listed_now;
}

std::vector<std::string> RestoreUncopiedAttaches(const std::vector<SavedMessage>& saved, const std::string& netmail_dir,
                                                 const std::vector<std::string>& outbounds) {
  std::vector<std::string> restored;
  if (outbounds.empty()) return restored;
  const std::string netmail = ResolvePath(netmail_dir);
  std::vector<std::string> dirs;
  for (const std::string& dir : outbounds) dirs.push_back(ResolvePath(dir));
  // The files the flow files name.
  std::set<std::string> named;
  for (const std::string& dir : dirs)
    for (const std::string& flow : ListFiles(dir, "*.?lo"))
      for (const FlowLine& l : SplitFlow(ReadFileBytes(JoinPath(dir, flow), kMaxFlowBytes).value_or("")))
        if (l.text.size() > 1) named.insert(ResolvePath(l.text.substr(1)));
  for (const SavedMessage& m : saved) {
    struct stat original;
    if (IsPlain(JoinPath(netmail, m.message)) || !IsPlain(m.file, &original) || m.bytes.size() < kHeaderSize) continue;
    const std::string base = m.file.substr(m.file.rfind('/') + 1);
    // A copy of another size than the original is one crashmail could not
    // write whole (a full disk): it deleted the message all the same. So is a
    // whole copy no flow line names: crashmail could not write the line.
    // One with a NAME.orphan beside it crashmail lists at a later run, for a
    // board it found busy.
    bool uncopied = false;
    for (const std::string& dir : dirs) {
      struct stat copy;
      const std::string path = JoinPath(dir, base);
      if (IsPlain(path, &copy) &&
          (copy.st_size != original.st_size || (!named.count(path) && !IsPlain(path + ".orphan"))))
        uncopied = true;
    }
    if (!uncopied) continue;
    // The board the message is for, and its flow files.
    const unsigned zone = LeU16(m.bytes, 176), net = LeU16(m.bytes, 174), node = LeU16(m.bytes, 166);
    char ext[16], stem[16];
    snprintf(ext, sizeof ext, ".%03x", zone & 0xfff);
    snprintf(stem, sizeof stem, "%04x%04x", net & 0xffff, node & 0xffff);
    std::string zone_dir = dirs[0];
    for (const std::string& dir : dirs)
      if (dir.size() > 4 && EqualsNoCase(dir.substr(dir.size() - 4), ext)) zone_dir = dir;
    bool listed = IsPlain(JoinPath(zone_dir, std::string(stem) + ".bsy"));  // a session may be sending it
    for (const std::string& flow : ListFiles(zone_dir, std::string(stem) + ".?lo"))
      for (const FlowLine& l : SplitFlow(ReadFileBytes(JoinPath(zone_dir, flow), kMaxFlowBytes).value_or(""))) {
        struct stat st;
        if (l.text.size() > 1 && l.text[0] == '^' && BaseOf(l.text.substr(1)) == base && IsPlain(l.text.substr(1), &st) &&
            st.st_size == original.st_size)
          listed = true;
      }
    if (listed) continue;
    // Written back under its name (or a free number), for the next scan.
    std::string name = m.message;
    int err = CreateExclusive(JoinPath(netmail, name), m.bytes);
    if (err == EEXIST) {
      std::optional<int> n = NextMessageNumber(netmail);
      if (!n) continue;
      name = MessageFileName(*n);
      err = CreateExclusive(JoinPath(netmail, name), m.bytes);
    }
    if (err == 0) restored.push_back(name);
  }
  // The copies no flow line names are never sent: they go, so that the next
  // scan copies the file afresh, while a message still attaches the file
  // (one that could not be written back leaves its copy as it is).
  std::set<std::string> waiting;
  for (const PendingAttach& a : PendingAttaches(netmail, RealDir(DirOf(saved.empty() ? "" : saved[0].file))))
    waiting.insert(a.file);
  for (const SavedMessage& m : saved) {
    if (!IsPlain(m.file) || !waiting.count(m.file)) continue;
    for (const std::string& dir : dirs) {
      const std::string path = JoinPath(dir, m.file.substr(m.file.rfind('/') + 1));
      if (IsPlain(path) && !named.count(path) && !IsPlain(path + ".orphan")) unlink(path.c_str());
    }
  }
  return restored;
}

std::vector<int> SeparateSharedFlowFiles(const std::vector<std::string>& outbounds, int busy_wait_ms,
                                         std::vector<std::string>* problems,
                                         const std::map<std::string, std::string>& originals) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busy_wait_ms);
  const Claims claims = ClaimsOfFlows(outbounds);
  std::set<std::string> replaced;  // the shared files lines no longer name
  std::set<std::string> done;      // a directory named twice is read once
  std::set<std::string> reals;
  for (const std::string& dir : outbounds)
    if (std::string real = RealDir(dir); !real.empty()) reals.insert(real);
  const std::string note = outbounds.empty() ? "" : JoinPath(ResolvePath(outbounds[0]), kSharedNote);
  // What a stopped run noted: only plain files directly in these outbounds.
  if (!note.empty())
    for (const std::string& file : SplitLines(ReadFileBytes(note, kMaxFlowBytes).value_or("")))
      if (!file.empty() && file[0] == '/' && reals.count(RealDir(DirOf(file))) && IsPlain(file))
        replaced.insert(file);
  std::vector<int> out;
  for (const std::string& dir : outbounds) {
    std::string real = RealDir(dir);
    out.push_back(!real.empty() && !done.insert(real).second
                      ? 0
                      : SeparateIn(dir, deadline, claims, replaced, note, originals, problems));
  }
  // A shared file that every line now sends a link of goes, unless a line
  // still names it (a board whose session was under way) or crashmail lists
  // it later for a board it found busy (NAME.orphan).
  std::set<std::string> named;
  ForEachFlowLine(outbounds, [&](const std::string&, const FlowLine& l) {
    const bool marked = !l.text.empty() && (l.text[0] == '^' || l.text[0] == '#' || l.text[0] == '~');
    if (l.text.size() > 1) named.insert(ResolvePath(l.text.substr(marked ? 1 : 0)));
  });
  for (const std::string& file : replaced)
    if (!named.count(ResolvePath(file)) && !IsPlain(file + ".orphan")) unlink(file.c_str());
  if (!note.empty()) unlink(note.c_str());
  return out;
}

int RunSentCleanup(const SentOptions& options, std::FILE* log) {
  if (options.scan.empty()) {
    std::fprintf(log, "ERROR: no scan command given\n");
    return 2;
  }
  Loaded<MailConfig> cfg = ReadMailConfig(JoinPath(options.workDir, "MAIL.CFG"));
  if (!cfg.value) {
    std::fprintf(log, "ERROR: %s\n", cfg.error.c_str());
    return 2;
  }
  const std::string data = cfg.value->dataPath, netmail = cfg.value->netmailPath;
  if (RealDir(data).empty() || RealDir(data) != RealDir(options.workDir)) {
    std::fprintf(log, "ERROR: MAIL.CFG names %s as the data directory, not this one\n", data.c_str());
    return 2;
  }
  std::vector<PendingAttach> noted = PendingAttaches(netmail, data);
  std::vector<SavedMessage> saved;
  for (const PendingAttach& a : noted)
    if (auto bytes = ReadFileBytes(JoinPath(ResolvePath(netmail), a.message), kMaxMessageBytes))
      saved.push_back({a.message, a.file, *bytes});
  std::fprintf(log, "%zu file-attach messages waiting in %s\n", noted.size(), netmail.c_str());
  std::fflush(log);
  // The attaches a failed or stopped scan noted: it may have exported their
  // messages before it ended, leaving the originals for this run to remove.
  const std::string notes = JoinPath(data, kNotedFile);
  for (const std::string& line : SplitLines(ReadFileBytes(notes).value_or(""))) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    PendingAttach a{line.substr(0, tab), line.substr(tab + 1)};
    if (std::none_of(noted.begin(), noted.end(),
                     [&](const PendingAttach& n) { return n.message == a.message && n.file == a.file; }))
      noted.push_back(a);
  }
  std::string text;
  for (const PendingAttach& a : noted) text += a.message + "\t" + a.file + "\n";
  if (!ReplaceFileBytes(notes, text)) std::fprintf(log, "PROBLEM: cannot write %s\n", notes.c_str());
  // crashmail passes by a board whose busy flag the mailer holds, setting the
  // file attached for it aside as NAME.orphan; that names one board, so a file
  // for two busy boards is lost to one of them. The scan waits until the
  // mailer's sessions end, within the run's one budget for such waits.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.busyWaitMs);
  if (!WaitUntilIdle(options.outbounds, deadline))
    std::fprintf(log, "The mailer still holds busy flags after %d ms: scanning all the same\n", options.busyWaitMs);
  std::fflush(log);
  SpawnedProcess scan = SpawnProcess(options.scan);
  ProcessResult r = scan.pid > 0 ? WaitProcess(scan.pid) : scan.failure;
  if (!r.Ok()) {
    std::fprintf(log, "ERROR: %s; nothing was removed\n", r.Describe(options.scan[0]).c_str());
  } else {
    for (const std::string& name : SplitLines(ReadFileBytes(JoinPath(data, kMailingNote)).value_or("")))
      if (!name.empty() && name.find('/') == std::string::npos) {
        const std::string file = JoinPath(RealDir(data), name);
        if (std::erase_if(noted, [&](const PendingAttach& a) { return a.file == file; }) > 0)
          std::fprintf(log, "Kept %s: kxanswer stopped before it mailed it to every board\n", name.c_str());
      }
    for (const std::string& name : RestoreUncopiedAttaches(saved, netmail, options.outbounds))
      std::fprintf(log, "Wrote %s back: its file was never copied whole into the outbound\n", name.c_str());
  }
  std::fflush(log);
  // The flow files are separated after a failed scan too: one that was
  // stopped may have listed a file for boards of several zones already.
  std::vector<std::string> problems;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The originals stay until then: a session the mailer runs meanwhile may
  // send a shared copy to one board and delete it before the others' lines
  // have links, which are then made to the original.
  std::map<std::string, std::string> originals;
  for (const PendingAttach& a : noted) originals.emplace(BaseOf(a.file), a.file);
  std::vector<int> separated =
      SeparateSharedFlowFiles(options.outbounds, static_cast<int>(std::max<int64_t>(left, 0)), &problems, originals);
  for (size_t i = 0; i < separated.size(); ++i)
    if (separated[i] > 0)
      std::fprintf(log, "%d flow-file lines in %s given a file of their own\n", separated[i],
                   options.outbounds[i].c_str());
  // Each board's netmail packet, and each bundle, is sent under a name of this board.
  const auto naming = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  NameOutboundMail(cfg.value->ownAddress, data, options.outbounds, static_cast<int>(std::max<int64_t>(naming, 0)),
                   log, &problems);
  if (r.Ok()) {
    // A run stopped before this leaves the notes: the next run removes them.
    for (const std::string& file : RemoveSentFiles(noted, netmail, data))
      std::fprintf(log, "Sent, removed %s\n", file.c_str());
    unlink(notes.c_str());
  }
  // After a whole scan every bundle crashmail made is listed: one that is
  // not was left by a crashmail stopped before it listed it.
  if (r.Ok()) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    std::vector<std::string> empty;
    for (const std::string& file :
         ListUnlistedMail(options.outbounds, static_cast<int>(std::max<int64_t>(rest, 0)), &empty, &problems))
      std::fprintf(log, "Listed %s, which no flow file named, for the board it is addressed to\n", file.c_str());
    for (const std::string& file : empty)
      std::fprintf(log, "Removed %s, which no flow file named: its packet is empty\n", file.c_str());
  }
  for (const std::string& p : problems) std::fprintf(log, "PROBLEM: %s\n", p.c_str());
  if (!r.Ok()) return r.kind == ProcessResult::Kind::kExited && r.code != 0 ? r.code : 2;
  return problems.empty() ? 0 : 1;
}

}  // namespace kx
