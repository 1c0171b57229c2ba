/*
 * Gives outgoing packets and bundles names of this board and keeps the flow files in step.
 * NameMailRun reads the configuration and calls NameOutboundMail, which runs NameLoosePackets and
 * then NameListedBundles with one ExchangeNamer and one waiting time between them. Both take a
 * board's .bsy flag before changing its flow file, look at the disk again once they hold it, and
 * remove it afterwards. A loose packet is moved, then listed; a bundle gets a second link, its
 * line is rewritten, then the old name goes. Failures are collected in problems while the passes
 * go on.
 */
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
#include <ctime>
#include <map>
#include <set>

#include "common/files.h"
#include "common/plain_files.h"
#include "interbbs/flow_files.h"
#include "interbbs/packet_mend.h"
#include "interbbs/mail_config.h"
#include "interbbs/stamp.h"
#include "common/text.h"

namespace kx {
namespace {

bool IsDay(const std::string& two) {
  static const char* const kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  return std::any_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return EqualsNoCase(two, d); });
}

// The other name at the top of dir of the file st, beginning with tag and
// ending in ext (a link a stopped run made), or "".
std::string LinkOf(const std::string& dir, const struct stat& st, const std::string& tag, const std::string& ext) {
  // IsBundleName comes first: it assures 12 characters, so substr(8) is the extension with its
  // dot, as in ".su0". The file itself need not be excluded, because both callers pass one whose
  // name lacks the tag.
  for (const std::string& name : PlainFilesIn(dir, [&](const std::string& n) {
         return IsBundleName(n, false) && EqualsNoCase(n.substr(0, tag.size()), tag) && EqualsNoCase(n.substr(8), ext);
       })) {
    struct stat other;
    // Inode numbers repeat between file systems, so the device must match too.
    if (lstat(JoinPath(dir, name).c_str(), &other) == 0 && other.st_ino == st.st_ino && other.st_dev == st.st_dev)
      return name;
  }
  return "";
}

// How many lines of the flow files at the top of the directories list each file.
std::map<std::string, int> ListedIn(const std::set<std::string>& dirs) {
  // Keys are resolved paths without the leading mark, so "^/a/x" and "#/a/x" count as 2 for one
  // file. The directories come as a set because reading one twice would double its counts, and
  // NameListedBundles renames only at a count of 1. A flow file that cannot be read adds nothing.
  std::map<std::string, int> listed;
  for (const std::string& out : dirs)
    for (const std::string& flow : PlainFilesIn(out, IsFlowName))
      for (const FlowLine& l : SplitFlow(ReadFileBytes(JoinPath(out, flow), kMaxFlowBytes).value_or("")))
        if (l.text.size() > 1) ++listed[ResolvePath(std::strchr("^#~-!@", l.text[0]) ? l.text.substr(1) : l.text)];
  return listed;
}

}  // namespace

bool IsBundleName(const std::string& name, bool hex_only) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(hex_only ? std::isxdigit(c) : std::isalnum(c))) return false;
  }
  return IsDay(name.substr(9, 2)) && std::isalnum(static_cast<unsigned char>(name[11]));
}

std::vector<std::string> NameListedBundles(const std::vector<std::string>& outbounds, ExchangeNamer& namer,
                                           int busy_wait_ms, std::vector<std::string>* problems) {
  std::vector<std::string> renamed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
  const std::string& tag = namer.bundleTag();
  // Names with this board's tag are left out, so a bundle already renamed is not renamed again.
  const auto ours = [&](const std::string& n) { return IsBundleName(n, true) && !EqualsNoCase(n.substr(0, tag.size()), tag); };
  std::set<std::string> dirs, seen;
  for (const std::string& dir : outbounds) dirs.insert(ResolvePath(dir));
  const std::map<std::string, int> listed = ListedIn(dirs);
  // The directory a listed path lies in.
  const auto home_of = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  std::map<std::string, FreeNames> free;  // by directory
  const auto lines_of = [&](const std::string& path) {
    auto it = listed.find(path);
    return it == listed.end() ? 0 : it->second;
  };
  for (const std::string& dir : outbounds) {
    const std::string out = ResolvePath(dir);
    if (!seen.insert(out).second) continue;
    // A run stopped while it rewrote a flow file leaves the new text beside
    // it (FLOW.XXXXXX); the flow file itself is whole.
    for (const std::string& name : PlainFilesIn(out, [](const std::string& n) {
           // "00010002.flo.Ab12Cd" matches: a dot 7 characters from the end, and the flow name
           // "00010002.flo" before it.
           return n.size() > 7 && n[n.size() - 7] == '.' && IsFlowName(n.substr(0, n.size() - 7));
         }))
      unlink(JoinPath(out, name).c_str());
    // A run stopped after it rewrote the flow line leaves the old name, which
    // no line lists, on the file a line lists under its new name.
    for (const std::string& name : PlainFilesIn(out, ours)) {
      struct stat st;
      const std::string path = JoinPath(out, name);
      // A link count below 2 means this is the file's last name, and removing it would lose the
      // bundle. With two names and neither listed, both stay.
      if (lines_of(path) > 0 || lstat(path.c_str(), &st) != 0 || st.st_nlink < 2) continue;
      const std::string link = LinkOf(out, st, tag, name.substr(8));
      if (!link.empty() && lines_of(JoinPath(out, link)) > 0 && unlink(path.c_str()) == 0)
        renamed.push_back(path + " -> " + JoinPath(out, link));
    }
    for (const std::string& flow_name : PlainFilesIn(out, IsFlowName)) {
      const std::string flow = JoinPath(out, flow_name), stem = flow_name.substr(0, flow_name.size() - 4);
      std::vector<FlowLine> lines = SplitFlow(ReadFileBytes(flow, kMaxFlowBytes).value_or(""));
      // Asked before and after the flag is taken. The line counts are those from the start of the
      // pass, but IsPlainFile looks at the disk each time, so a bundle sent meanwhile drops out.
      const auto wanted = [&](const FlowLine& l) {
        if (l.text.size() < 2 || l.text[0] != '^') return false;
        const std::string path = ResolvePath(l.text.substr(1)), base = BaseOf(path);
        // A bundle lies at the top of an outbound, perhaps another zone's
        // than its flow file's; a file two lines send is left to them (each
        // has a link of its own).
        return ours(base) && dirs.count(home_of(path)) && lines_of(path) == 1 && IsPlainFile(path);
      };
      // No flag is taken for a flow file with nothing to rename, so a busy board without such
      // bundles costs no waiting and no problem line.
      if (std::none_of(lines.begin(), lines.end(), wanted)) continue;
      const std::string bsy = TakeFlowBusy(out, stem, deadline);
      if (bsy.empty()) {
        problems->push_back("The mailer keeps " + JoinPath(out, stem + ".bsy") + " busy; the bundles " + flow +
                            " lists are sent under the tosser's names");
        continue;
      }
      // Read again under the flag: a session may have sent some meanwhile.
      lines = SplitFlow(ReadFileBytes(flow, kMaxFlowBytes).value_or(""));
      // The olds go once the rewrite succeeds, the made go if it fails, and done is what gets
      // reported. A link reused from an earlier run is not in made, so a failed rewrite leaves it
      // for the next run.
      std::vector<std::string> olds, made, done;
      for (FlowLine& l : lines) {
        if (!wanted(l)) continue;
        const std::string from = ResolvePath(l.text.substr(1)), ext = BaseOf(from).substr(8), home = home_of(from);
        struct stat st;
        if (lstat(from.c_str(), &st) != 0) continue;
        FreeNames& names = free.try_emplace(home, home).first->second;
        // A second link may come from a run that stopped before its rewrite; that name is then
        // taken up instead of drawing a new one.
        std::string to = st.st_nlink > 1 ? LinkOf(home, st, tag, ext) : "";
        if (to.empty()) {
          // A name still taken (a bundle waiting since the counter came
          // round) gives way to the next: only hex names are bundles.
          for (int tries = 0; tries < 16 && to.empty(); ++tries) {
            const std::string want = namer.NextBundle(ext);
            if (names.Taken(want)) continue;
            names.MarkTaken(want);
            // link() fails with EEXIST where rename() would replace the file, so a bundle already
            // holding the name is kept. The name is marked taken beforehand whether or not this
            // succeeds, and each clash uses up one of the 16 tries.
            if (link(from.c_str(), JoinPath(home, want).c_str()) == 0) {
              to = want;
              made.push_back(JoinPath(home, to));
            } else if (errno != EEXIST) {
              break;
            }
          }
        }
        if (to.empty()) {
          problems->push_back("Cannot give " + from + " a name of this board: " + std::strerror(errno));
          continue;
        }
        // Only the text changes; the line's own ending in l.end stays, CR LF included.
        l.text = "^" + JoinPath(home, to);
        olds.push_back(from);
        done.push_back(from + " -> " + JoinPath(home, to));
      }
      std::string bytes;
      for (const FlowLine& l : lines) bytes += l.text + l.end;
      // Until the rewrite succeeds the old names still exist, so a failure needs only the new
      // links removed. With no bundle renamed, nothing is written and the other branch has nothing
      // to do.
      if (!olds.empty() && !ReplaceFileBytes(flow, bytes)) {
        problems->push_back("Cannot rewrite " + flow + ": " + std::strerror(errno) +
                            "; its bundles are sent under the tosser's names");
        for (const std::string& m : made) unlink(m.c_str());
      } else {
        for (const std::string& old : olds) unlink(old.c_str());
        renamed.insert(renamed.end(), done.begin(), done.end());
      }
      // Reached on success and failure alike, since the inner loops continue only within
      // themselves; a flag left behind would keep the board busy.
      unlink(bsy.c_str());
    }
  }
  return renamed;
}

// A packet renamed to .pkt no longer matches, so a second run passes it by.
bool IsLoosePacketOfNode(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  const char flavour = static_cast<char>(std::tolower(static_cast<unsigned char>(name[9])));
  return std::strchr("ochdi", flavour) != nullptr && std::tolower(static_cast<unsigned char>(name[10])) == 'u' &&
         std::tolower(static_cast<unsigned char>(name[11])) == 't';
}

std::string FlowForLoosePacket(const std::string& name) {
  // The name must have passed IsLoosePacketOfNode, as positions 9 and 10 are read directly. The
  // case comes from the U, not from the flavour: "00010003.Dut" gives "00010003.dlo".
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
    for (const std::string& name : PlainFilesIn(out, IsLoosePacketOfNode)) {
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
      // If the packet is gone, mended keeps its default kWhole, and the second IsPlainFile below
      // is what stops the rename. A packet with kFailed is not renamed or listed and gets a
      // problem line.
      if (IsPlainFile(from)) {
        mended = MendPacket(from, JoinPath(DirOf(out), "bad-packets"));
        if (mended.outcome != MendOutcome::kWhole) problems->push_back(from + ": " + mended.note);
      }
      if (IsPlainFile(from) && (mended.outcome == MendOutcome::kWhole || mended.outcome == MendOutcome::kMended)) {
        // Renamed before it is listed, so the flow file does not name a packet that is not there
        // yet.
        std::optional<std::string> to = MoveToFreeName(from, out, names, namer.Next(".pkt"));
        const std::string flow = JoinPath(out, FlowForLoosePacket(name));
        if (!to) {
          problems->push_back("Cannot rename " + from + ": " + std::strerror(errno));
        } else if (!AppendFlowLine(flow, JoinPath(out, *to))) {
          // Saved at once, because the rename back may change errno.
          const int err = errno;
          // RENAME_NOREPLACE spares a new packet that has taken the old name meanwhile; this one
          // then stays under its .pkt name.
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

void NameOutboundMail(const FidoAddress& own, const std::string& data_dir, const std::vector<std::string>& outbounds,
                      int busy_wait_ms, std::FILE* log, std::vector<std::string>* problems) {
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
  ExchangeNamer namer(own, data_dir, [] { return std::time(nullptr); });
  for (const std::string& renamed : NameLoosePackets(outbounds, namer, busy_wait_ms, problems))
    std::fprintf(log, "Listed netmail packet %s\n", renamed.c_str());
  // The bundles get what the packets left of the time: 200 ms less 150 leaves 50, while an overrun
  // of 60 gives -60, which is raised to 0 below.
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  for (const std::string& renamed :
       NameListedBundles(outbounds, namer, static_cast<int>(std::max<int64_t>(rest, 0)), problems))
    std::fprintf(log, "Named bundle %s\n", renamed.c_str());
  std::fflush(log);
}

int NameMailRun(const std::string& work_dir, const std::vector<std::string>& outbounds, int busy_wait_ms,
                std::FILE* log) {
  // A bad configuration ends the run before an outbound is touched.
  Loaded<MailConfig> cfg = ReadMailConfig(JoinPath(work_dir, "MAIL.CFG"));
  if (!cfg.value) {
    std::fprintf(log, "ERROR: %s\n", cfg.error.c_str());
    return 2;
  }
  std::vector<std::string> problems;
  NameOutboundMail(cfg.value->ownAddress, cfg.value->dataPath, outbounds, busy_wait_ms, log, &problems);
  for (const std::string& p : problems) std::fprintf(log, "PROBLEM: %s\n", p.c_str());
  // A mended packet counts here too: it can be renamed and listed, yet its problem line makes the
  // result 1.
  return problems.empty() ? 0 : 1;
}

}  // namespace kx
