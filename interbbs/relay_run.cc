#include "interbbs/relay_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/append_batch.h"
#include "common/applied_store.h"
#include "common/files.h"
#include "common/plain_files.h"
#include "common/freeform.h"
#include "common/process.h"
#include "common/sighting.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "interbbs/exchange.h"
#include "interbbs/mail_config.h"
#include "interbbs/netmail.h"
#include "interbbs/relay_batch.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

constexpr ConsoleColour kInfo{3, 0};
constexpr ConsoleColour kMessage{11, 0};
constexpr ConsoleColour kProblem{12, 0};
// The longest file name that still fits the 72-byte subject after the path.
constexpr size_t kSubjectWidth = 72;
constexpr size_t kStampNameWidth = 12;
// A received member larger than this is not read (about 320,000 records).
constexpr size_t kMaxMemberBytes = 64u << 20;
constexpr size_t kMaxSeenByBytes = 4096;
// A received bundle whose directory lists more than this in all is not unpacked.
constexpr uint64_t kMaxBundleBytes = 4 * static_cast<uint64_t>(kMaxMemberBytes);
// How deep a received bundle's directories are searched for the members.
constexpr int kMaxMemberDepth = 8;
// How long a claimed queue file may stay locked by a writer that was in the
// middle of an append when it was claimed.
constexpr int kClaimWaitMs = 10000;
// How wide one field of a received sender address may be.
constexpr size_t kAddressFieldWidth = 16;

// Names inside a state directory.
constexpr const char* kMembersDir = "members";  // the bundle's members, as packed
constexpr const char* kClaimDir = "claim";      // outbound: the queue files as claimed
constexpr const char* kUnpackDir = "x";         // inbound: the raw unpacked bundle
constexpr const char* kSenderFile = "SENDER";   // inbound: the sender's four lines
constexpr const char* kSourceFile = "SOURCE";   // inbound: the received bundle; marks the state complete
constexpr const char* kFixedDoneFile = "FIXED.DONE";  // inbound: records of UFO.TMP tossed so far
constexpr const char* kFreeDoneFile = "FREE.DONE";    // inbound: FUFO.TMP tossed
constexpr const char* kBundleFile = "BUNDLE";   // the name of the bundle placed for the mailer
constexpr const char* kSentFile = "SENT";       // the boards messaged so far, one a line
constexpr const char* kZipName = "BUNDLE.ZIP";  // the archive while it is made
constexpr const char* kOutPrefix = "out.";
constexpr const char* kInPrefix = "in.";
constexpr const char* kGonePrefix = "gone.";  // a finished state on its way out

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Bytes below 0x20 and DEL dropped, then cut to width: text from another board
// never puts terminal controls on the console.
std::string Printable(std::string_view s, size_t width) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (out.size() == width) break;
    out += c;
  }
  return out;
}

std::string SeenByText(const FidoAddress& a) {
  return a.zone + "\r\n" + a.net + "\r\n" + a.node + "\r\n" + a.point + "\r\n";
}

// Two boards are the same when their numbers are; addresses whose numbers do
// not fit are compared by their display forms without trailing blanks.
bool SameBoard(const FidoAddress& a, const FidoAddress& b) {
  auto na = AddressNumbers(a), nb = AddressNumbers(b);
  if (na && nb) return *na == *nb;
  return TrimRight(DisplayAddress(a)) == TrimRight(DisplayAddress(b));
}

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

// What identifies a received bundle between its unpacking and its deletion.
struct FileId {
  uint64_t dev = 0, ino = 0, size = 0, mtime = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                static_cast<uint64_t>(st.st_size),
                static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

std::string IdText(const FileId& id) {
  return NumberText(static_cast<int64_t>(id.dev)) + " " + NumberText(static_cast<int64_t>(id.ino)) + " " +
         NumberText(static_cast<int64_t>(id.size)) + " " + NumberText(static_cast<int64_t>(id.mtime));
}

std::optional<FileId> ParseId(std::string_view text) {
  FileId id;
  unsigned long long v[4];
  std::string s(text);
  if (sscanf(s.c_str(), "%llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3]) != 4) return std::nullopt;
  id.dev = v[0];
  id.ino = v[1];
  id.size = v[2];
  id.mtime = v[3];
  return id;
}

// The regular files of an unpacked bundle that carry one of the member names
// (without regard to case, at any depth: paths are stripped); links are never
// followed or taken.
std::map<std::string, std::vector<std::string>> FindMembers(const std::string& root) {
  std::map<std::string, std::vector<std::string>> found;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= kMaxMemberDepth) it.disable_recursion_pending();
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(st)) continue;
    std::string upper = Upper(it->path().filename().string());
    if (upper == kSeenByMember || upper == kFixedMember || upper == kFreeMember)
      found[upper].push_back(it->path().string());
  }
  return found;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class RelayRun {
 public:
  RelayRun(BatchConsole& console, const RelayOptions& options, RelaySummary& summary)
      : console_(console), options_(options), summary_(summary), work_(options.workDir) {}

  ~RelayRun() {
    if (lockFd_ >= 0) close(lockFd_);
  }

  int Run() {
    console_.Open(kRelayTitle);
    console_.Line("");
    console_.Line("Opening Mail.CFG File for information.....", {11, 0});
    if (!LoadConfig()) return 1;
    if (!LockWorkArea()) return 1;
    store_ = std::make_unique<AppliedStore>(work_, options_.now);
    if (!store_->Load()) {
      Fail(store_->error());
      return 1;
    }
    if (options_.archivers) {
      archivers_ = options_.archivers;
    } else {
      loaded_ = ArchiverTable::Load(work_);
      archivers_ = &loaded_;
    }
    if (!Outbound()) return 1;
    if (!Inbound()) return 1;
    if (summary_.problems > 0) {
      console_.Fail("Finished with " + NumberText(summary_.problems) +
                    (summary_.problems == 1 ? " problem" : " problems") + ": see the lines above");
      return 1;
    }
    console_.Done();
    return 0;
  }

 private:
  enum class Sent { kDone, kPackFailed, kStopped };

  bool Fail(const std::string& why) {
    console_.Fail("ERROR: " + why);
    return false;
  }
  void Problem(const std::string& text) {
    ++summary_.problems;
    console_.Line(text, kProblem);
  }
  std::string Local(std::string_view name) const { return JoinPath(work_, name); }

  bool LoadConfig() {
    auto loaded = ReadMailConfig(JoinPath(work_, "MAIL.CFG"));
    if (!loaded.value) return Fail(loaded.error);
    config_ = *loaded.value;
    own_ = *AddressNumbers(config_.ownAddress);
    console_.Line("Your Address: " + DisplayAddress(config_.ownAddress), kInfo);
    console_.Line("Data Path To KESTRIX: " + config_.dataPath, kInfo);
    console_.Line("Your Mailer's *.MSG Netmail Path: " + config_.netmailPath, kInfo);
    console_.Line("Path to Incoming FidoNet Files: " + config_.inboundPath, kInfo);
    struct stat sa, sb;
    if (stat(config_.dataPath.c_str(), &sa) != 0 || stat(work_.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev ||
        sa.st_ino != sb.st_ino)
      return Fail("MAIL.CFG names " + config_.dataPath +
                  " as the data directory; kxrelay must run there (it is not the current directory)");
    if (config_.dataPath.size() + 1 + kStampNameWidth >= kSubjectWidth)
      return Fail("the data directory " + config_.dataPath + " is too long for a message subject (at most " +
                  NumberText(kSubjectWidth - kStampNameWidth - 2) + " characters)");
    std::error_code ec;
    work_ = std::filesystem::absolute(config_.dataPath, ec).lexically_normal().string();
    if (ec) work_ = config_.dataPath;
    inbound_ = ResolvePath(config_.inboundPath);
    // Bundles this board places for its mailer would be taken for received ones.
    struct stat si;
    if (stat(inbound_.c_str(), &si) == 0 && si.st_dev == sa.st_dev && si.st_ino == sa.st_ino)
      return Fail("MAIL.CFG names the data directory " + config_.dataPath +
                  " as the inbound directory too; received bundles need a directory of their own");
    return true;
  }

  // One run at a time works in the data directory's work area.
  bool LockWorkArea() {
    area_ = Local(kRelayWorkDir);
    if (mkdir(area_.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail("Cannot make " + area_ + ": " + std::strerror(errno));
    if (!IsDirectory(area_)) return Fail(area_ + " is not a directory");
    std::string lock = JoinPath(area_, "run.lock");
    lockFd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return Fail("Cannot open " + lock + ": " + std::strerror(errno));
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
      return Fail("another kxrelay run is working in " + config_.dataPath);
    return true;
  }

  bool LoadNodes() {
    if (nodes_) return true;
    auto loaded = ReadNodeList(Local("node.dat"));
    if (!loaded.value) return Fail(loaded.error);
    nodes_ = *loaded.value;
    return true;
  }

  std::optional<std::string> MakeState(const char* prefix) {
    std::string templ = JoinPath(area_, std::string(prefix) + "XXXXXX");
    if (mkdtemp(templ.data()) == nullptr) {
      Problem("Cannot make a work directory in " + area_ + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (mkdir(JoinPath(templ, kMembersDir).c_str(), 0700) != 0) {
      Problem("Cannot make a work directory in " + templ + ": " + std::strerror(errno));
      RemoveTree(templ);
      return std::nullopt;
    }
    return templ;
  }

  // Removes a finished state. It is first renamed out of its kind, so a run
  // stopped while removing it leaves nothing that looks like work to resume.
  void DiscardState(const std::string& state) {
    size_t slash = state.rfind('/');
    std::string gone = JoinPath(area_, kGonePrefix + state.substr(slash == std::string::npos ? 0 : slash + 1));
    RemoveTree(rename(state.c_str(), gone.c_str()) == 0 ? gone : state);
  }

  // Removes what stopped runs left of finished states.
  void RemoveDiscarded() {
    for (const std::string& gone : Leftovers(kGonePrefix)) RemoveTree(gone);
  }

  // The state directories a stopped run left, of one kind, oldest first.
  std::vector<std::string> Leftovers(std::string_view prefix) const {
    std::vector<std::pair<int64_t, std::string>> found;
    if (DIR* d = opendir(area_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) != prefix) continue;
        std::string path = JoinPath(area_, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        found.emplace_back(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, path);
      }
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  // Packs the state's members into a new bundle in the data directory under a
  // free stamp name (never replacing or adding to a file that exists).
  std::optional<std::string> Pack(const std::string& state) {
    std::string members = JoinPath(state, kMembersDir);
    ArchiveJob job;
    job.archive = JoinPath(state, kZipName);
    job.dir = members;
    for (const char* m : {kSeenByMember, kFixedMember, kFreeMember})
      if (IsPlainFile(JoinPath(members, m))) job.files.push_back(m);
    unlink(job.archive.c_str());
    console_.Flush();
    ArchiveResult r = archivers_->Run("PKZIP", job, members);
    if (!r.ok) {
      Problem("Cannot pack the bundle: " + r.message);
      unlink(job.archive.c_str());
      return std::nullopt;
    }
    if (!IsPlainFile(job.archive)) {
      Problem("Cannot pack the bundle: the PKZIP archiver made no archive");
      return std::nullopt;
    }
    return Place(state, "");
  }

  // Moves the state's packed archive into the data directory: under the name
  // BUNDLE holds when it is free, else under a free stamp name, which BUNDLE
  // notes before the move, so a run stopped anywhere never makes a second copy.
  std::optional<std::string> Place(const std::string& state, const std::string& noted) {
    std::string zip = JoinPath(state, kZipName);
    FreeNames names(work_);
    std::string wanted = noted.empty() ? StampNameQ(StampTimeOf(LocalTime(options_.now())), ".UFO") : noted;
    for (;;) {
      auto name = noted.empty() || wanted != noted ? names.Take(wanted) : std::optional<std::string>(noted);
      if (!name) {
        Problem("Cannot place the bundle: every bundle name like " + wanted + " is taken");
        return std::nullopt;
      }
      if (!WriteAtomic(JoinPath(state, kBundleFile), *name + "\n")) {
        Problem("Cannot write " + JoinPath(state, kBundleFile) + ": " + std::strerror(errno));
        return std::nullopt;
      }
      if (renameat2(AT_FDCWD, zip.c_str(), AT_FDCWD, Local(*name).c_str(), RENAME_NOREPLACE) == 0) {
        ++summary_.bundlesMade;
        return name;
      }
      if (errno != EEXIST) {
        Problem("Cannot place the bundle in " + config_.dataPath + ": " + std::strerror(errno));
        return std::nullopt;
      }
      names.MarkTaken(*name);
      wanted = StampNameQ(StampTimeOf(LocalTime(options_.now())), ".UFO");
    }
  }

  bool Send(NetmailWriter& writer, MessageKind kind, const std::string& bundle, const FidoAddress& to) {
    MessageNames names = NamesOf(kind);
    StoredMessage m;
    m.fromName = names.from;
    m.toName = names.to;
    m.subject = JoinPath(config_.dataPath, bundle);
    m.date = FormatFidoDate(LocalTime(options_.now()));
    m.origin = own_;
    m.destination = *AddressNumbers(to);
    m.msgIdSerial = MakeMsgIdSerial();
    m.pid = names.pid;
    auto n = writer.Write(m);
    if (!n) return Fail(writer.error());
    console_.Line("Writing NetMsg # " + NumberText(*n), kMessage);
    console_.Line("Sending " + bundle + " " + DisplayAddress(to), kMessage);
    return true;
  }

  // Sends a state's members to every board of node.dat (but the sender, and but
  // the boards a stopped run already sent them to): one bundle, one message a
  // board. Each board sent to is written down before the next, so a stopped
  // run's successor sends to the rest only.
  Sent Dispatch(NetmailWriter& writer, const std::string& state, MessageKind kind,
                const std::optional<FidoAddress>& sender) {
    if (!LoadNodes()) return Sent::kStopped;
    std::vector<std::string> done = SplitLines(ReadFileBytes(JoinPath(state, kSentFile)).value_or(""));
    std::vector<FidoAddress> targets;
    for (const FidoAddress& node : *nodes_) {
      if (sender && SameBoard(node, *sender)) continue;
      if (std::find(done.begin(), done.end(), DisplayAddress(node)) != done.end()) continue;
      targets.push_back(node);
    }
    if (targets.empty()) {
      if (done.empty())
        console_.Line(sender ? "No board to send on to: node.dat names only the sender" : "node.dat names no board",
                      kInfo);
      return Sent::kDone;
    }
    // The bundle is made once. A stopped run's bundle is placed when it was
    // packed and not yet placed; one placed and since taken by the mailer is
    // announced as it is, never packed again.
    std::vector<std::string> noted = SplitLines(ReadFileBytes(JoinPath(state, kBundleFile)).value_or(""));
    std::string bundle = noted.empty() ? "" : Trim(noted[0]);
    std::optional<std::string> made;
    if (bundle.empty())
      made = Pack(state);
    else if (!IsPlainFile(Local(bundle)) && IsPlainFile(JoinPath(state, kZipName)))
      made = Place(state, bundle);
    else
      made = bundle;
    if (!made) return Sent::kPackFailed;
    bundle = *made;
    for (const FidoAddress& to : targets) {
      if (!Send(writer, kind, bundle, to)) return Sent::kStopped;
      if (kind == MessageKind::kAnnounce)
        ++summary_.announced;
      else
        ++summary_.dataAnnounced;
      if (!AppendFileBytes(JoinPath(state, kSentFile), DisplayAddress(to) + "\n")) {
        Fail("Cannot write " + JoinPath(state, kSentFile) + ": " + std::strerror(errno));
        return Sent::kStopped;
      }
    }
    return Sent::kDone;
  }

  // ---- Outbound -----------------------------------------------------------

  // The claimed queue files of an outbound state, for one member, in claim order.
  static std::vector<std::string> Claims(const std::string& state, std::string_view member) {
    std::vector<std::string> out;
    std::string dir = JoinPath(state, kClaimDir);
    for (int k = 0;; ++k) {
      std::string p = JoinPath(dir, std::string(member) + "." + NumberText(k));
      if (!IsPlainFile(p)) break;
      out.push_back(p);
    }
    return out;
  }

  // Puts claimed queue files back in front of whatever the door queued since:
  // when the queue is absent the claim is simply renamed back; otherwise the
  // queue is locked (as the door's appends lock it) and replaced by the claimed
  // records followed by the queued ones. False with the reason shown.
  bool Requeue(const std::vector<std::string>& claims, const char* queueName) {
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

  // Puts an outbound state's claims back into the queue and removes the state
  // when that worked.
  bool RequeueState(const std::string& state) {
    bool ok = Requeue(Claims(state, kFixedMember), "ufo.tmp");
    ok = Requeue(Claims(state, kFreeMember), "fufo.tmp") && ok;
    if (ok) DiscardState(state);
    return ok;
  }

  // A stopped run's outbound work: sent on when its bundle was made, put back
  // into the queue otherwise.
  bool ResumeOutbound(NetmailWriter& writer) {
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

  // Renames each queue file matching pattern into the state's claim directory.
  // Writers that opened the file before the rename finish under its lock, which
  // the claim waits for; writers after it create a new queue file.
  bool Claim(const std::string& state, const char* pattern, const char* member) {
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

  // The claims of one member joined into the member file; false on failure.
  bool BuildMember(const std::string& state, const char* member) {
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

  // Notes this board's own batch in the store, so that it is never tossed
  // here when other boards send it round again.
  void NoteOwnBatch(const std::string& state) {
    auto staged = ReadStaged(state);
    if (!staged || store_->Contains(AppliedKind::kRelayedBatch, staged->digest)) return;
    store_->Add(AppliedKind::kRelayedBatch, staged->digest, 0);
    if (!store_->Commit()) Problem("Cannot note the batch in the store: " + store_->error());
  }

  bool Outbound() {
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

  // ---- Inbound ------------------------------------------------------------

  // Renames a received bundle to a free .BAD name in the inbound directory, so
  // that it is kept for the sysop and later runs pass it by.
  void SetAside(const std::string& name, const std::string& why) {
    ++summary_.problems;
    FreeNames names(inbound_);
    size_t dot = name.rfind('.');
    std::string wanted = (dot == std::string::npos ? name : name.substr(0, dot)) + ".BAD";
    std::string from = JoinPath(inbound_, name);
    for (;;) {
      auto bad = names.Take(wanted);
      if (!bad) break;
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, JoinPath(inbound_, *bad).c_str(), RENAME_NOREPLACE) == 0) {
        ++summary_.bundlesSetAside;
        console_.Line("Bundle " + name + " " + why + ": set aside as " + JoinPath(config_.inboundPath, *bad),
                      kProblem);
        return;
      }
      if (errno != EEXIST) break;
      names.MarkTaken(*bad);
    }
    console_.Line("Bundle " + name + " " + why + "; it could not be set aside (" + std::strerror(errno) +
                      ") and stays where it is",
                  kProblem);
  }

  // Unpacks a bundle into dir with the PKUNZIP archiver. Info-ZIP unzip's
  // status 1 (warnings only, such as a path it stripped) counts as unpacked:
  // what was unpacked is checked member by member anyway.
  ProcessResult Unpack(const std::string& archive, const std::string& dir, const std::vector<std::string>& templ) {
    ArchiveJob job;
    job.archive = archive;
    job.dir = dir;
    std::vector<std::string> argv = ExpandArchiverArgs(templ, job);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ProcessOptions o;
    o.cwd = dir;
    o.stdinFd = o.stdoutFd = o.stderrFd = null_fd;
    o.endWithParent = true;
    o.fileSizeLimit = static_cast<int64_t>(kMaxMemberBytes);
    ProcessResult p = RunProcess(argv, o);
    if (null_fd >= 0) close(null_fd);
    if (p.kind == ProcessResult::Kind::kExited && p.code == 1 &&
        std::filesystem::path(argv[0]).filename() == "unzip")
      p.code = 0;
    return p;
  }

  // Unpacks one received bundle into a state directory of its own and keeps
  // only its checked members there; then tosses and sends it on.
  bool Receive(NetmailWriter& writer, const std::string& name) {
    std::string path = JoinPath(inbound_, name);
    console_.Line("Unzipping " + JoinPath(config_.inboundPath, name), kInfo);
    auto id = IdOf(path);
    if (!id) return true;  // gone since the listing
    const std::vector<std::string>* templ = archivers_->Find("PKUNZIP");
    if (templ == nullptr) {
      Problem("No PKUNZIP archiver is set up (see " + std::string(kArchiverConfigName) + "); " + name +
              " stays in " + config_.inboundPath);
      return true;
    }
    // The sizes the archive's directory gives are checked before anything is
    // unpacked; the unpacker also runs under the same limit for each file, as
    // a directory may lie.
    std::string listing;
    if (auto members = ReadZipDirectory(path, &listing)) {
      uint64_t total = 0;
      for (const ZipMember& m : *members) {
        if (m.size > kMaxMemberBytes) {
          SetAside(name, "holds " + Printable(m.name, kSubjectWidth) + " of more than " +
                             NumberText(static_cast<int64_t>(kMaxMemberBytes)) + " bytes");
          return true;
        }
        total += m.size;
      }
      if (total > kMaxBundleBytes) {
        SetAside(name, "unpacks to more than " + NumberText(static_cast<int64_t>(kMaxBundleBytes)) + " bytes");
        return true;
      }
    }
    auto state = MakeState(kInPrefix);
    if (!state) return true;
    std::string raw = JoinPath(*state, kUnpackDir);
    if (mkdir(raw.c_str(), 0700) != 0) {
      Problem("Cannot make " + raw + ": " + std::strerror(errno));
      RemoveTree(*state);
      return true;
    }
    std::error_code ec;
    console_.Flush();
    ProcessResult p = Unpack(std::filesystem::absolute(path, ec).string(), raw, *templ);
    if (p.kind == ProcessResult::Kind::kNotFound || p.kind == ProcessResult::Kind::kFailed) {
      Problem("Cannot unpack " + name + ": " + p.Describe((*templ)[0]) + "; it stays in " + config_.inboundPath);
      RemoveTree(*state);
      return true;
    }
    std::string why = Stage(*state, raw, p);
    RemoveTree(raw);
    if (!why.empty()) {
      RemoveTree(*state);
      SetAside(name, why);
      return true;
    }
    if (!WriteAtomic(JoinPath(*state, kSourceFile), name + "\n" + IdText(*id) + "\n")) {
      Problem("Cannot write " + JoinPath(*state, kSourceFile) + ": " + std::strerror(errno) + "; " + name +
              " stays in " + config_.inboundPath);
      RemoveTree(*state);
      return true;
    }
    return Finish(writer, *state);
  }

  // Checks an unpacked bundle and writes its members into the state: the
  // sender, the whole fixed records, the whole free-form records, and this
  // board's own SEENBY.DAT. Returns why the bundle is refused, or "".
  std::string Stage(const std::string& state, const std::string& raw, const ProcessResult& unpacked) {
    if (!unpacked.Ok()) return "cannot be unpacked (" + unpacked.Describe("PKUNZIP") + ")";
    auto found = FindMembers(raw);
    for (const auto& [member, paths] : found)
      if (paths.size() > 1) return "holds " + NumberText(static_cast<int64_t>(paths.size())) + " files named " + member;
    if (!found.count(kSeenByMember)) return "has no SEENBY.DAT; nothing of it was tossed";
    std::string why;
    auto seenby = ReadPlain(found[kSeenByMember][0], kMaxSeenByBytes, &why);
    if (!seenby) return "has an unreadable SEENBY.DAT (" + why + ")";
    std::vector<std::string> lines = SplitLines(*seenby);
    if (lines.size() < 4) return "has a SEENBY.DAT of fewer than four lines";
    FidoAddress sender;
    sender.zone = Printable(lines[0], kAddressFieldWidth);
    sender.net = Printable(lines[1], kAddressFieldWidth);
    sender.node = Printable(lines[2], kAddressFieldWidth);
    sender.point = Printable(lines[3], kAddressFieldWidth);
    if (!AddressNumbers(sender)) return "has a SEENBY.DAT whose address does not fit 16-bit numbers";
    if (SameBoard(sender, config_.ownAddress)) return "names this board as its sender";
    std::string members = JoinPath(state, kMembersDir);
    if (found.count(kFixedMember)) {
      // A member of whole records moves into the state as it is (it was
      // unpacked into this run's private tree); others are cut to them.
      const std::string& path = found[kFixedMember][0];
      std::string staged = JoinPath(members, kFixedMember);
      struct stat st;
      const bool moved = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size % kSightingSize == 0 &&
                         static_cast<uint64_t>(st.st_size) <= kMaxMemberBytes &&
                         rename(path.c_str(), staged.c_str()) == 0;
      if (!moved) {
        auto bytes = ReadPlain(path, kMaxMemberBytes, &why);
        if (!bytes) return "has an unreadable UFO.TMP (" + why + ")";
        size_t whole = bytes->size() / kSightingSize * kSightingSize;
        if (whole < bytes->size())
          Problem("UFO.TMP ends in a partial record of " + NumberText(static_cast<int64_t>(bytes->size() - whole)) +
                  " bytes: only its " + NumberText(static_cast<int64_t>(whole / kSightingSize)) +
                  " whole records are tossed");
        if (whole > 0 && !WriteFileBytes(staged, std::string_view(*bytes).substr(0, whole)))
          return "cannot be staged (" + std::string(std::strerror(errno)) + ")";
      }
    }
    if (found.count(kFreeMember)) {
      auto bytes = ReadPlain(found[kFreeMember][0], kMaxMemberBytes, &why);
      if (!bytes) return "has an unreadable FUFO.TMP (" + why + ")";
      FreeFormParts parts = WholeFreeFormRecords(*bytes);
      if (parts.strayLines > 0)
        Problem("FUFO.TMP has " + NumberText(parts.strayLines) +
                " lines outside whole records: only its whole records are tossed");
      if (!parts.lines.empty() && !WriteFileBytes(JoinPath(members, kFreeMember), JoinLines(parts.lines)))
        return "cannot be staged (" + std::string(std::strerror(errno)) + ")";
    }
    if (!IsPlainFile(JoinPath(members, kFixedMember)) && !IsPlainFile(JoinPath(members, kFreeMember)))
      return "holds no records to toss";
    if (!WriteFileBytes(JoinPath(state, kSenderFile), SeenByText(sender)) ||
        !WriteFileBytes(JoinPath(members, kSeenByMember), SeenByText(config_.ownAddress)))
      return "cannot be staged (" + std::string(std::strerror(errno)) + ")";
    return "";
  }

  // The staged records of a state as they are tossed, and their digest.
  struct StagedRecords {
    std::string fixed;            // whole fixed records, controls dropped
    std::vector<std::string> free;  // free-form lines, controls dropped, with CR LF
    Digest digest{};
  };

  std::optional<StagedRecords> ReadStaged(const std::string& state) {
    StagedRecords out;
    std::string members = JoinPath(state, kMembersDir), why;
    std::string fixed = JoinPath(members, kFixedMember), free = JoinPath(members, kFreeMember);
    std::string fixedBytes, freeBytes;
    if (IsPlainFile(fixed)) {
      auto b = ReadPlain(fixed, kMaxMemberBytes, &why);
      if (!b) {
        Fail("Cannot read " + fixed + ": " + why);
        return std::nullopt;
      }
      fixedBytes = std::move(*b);
    }
    if (IsPlainFile(free)) {
      auto b = ReadPlain(free, kMaxMemberBytes, &why);
      if (!b) {
        Fail("Cannot read " + free + ": " + why);
        return std::nullopt;
      }
      freeBytes = std::move(*b);
    }
    out.digest = TossedRecords(fixedBytes, freeBytes, &out.fixed, &out.free);
    return out;
  }

  // The store's value that marks a batch as tossed by this state.
  static uint64_t StateMark(const std::string& state) {
    Digest d = Sha256Of(state);
    uint64_t v = 1;  // never 0, the value of this board's own batches
    for (int i = 0; i < 8; ++i) v = v << 8 | d[static_cast<size_t>(i)];
    return v | 1;
  }

  // Tosses the staged records into ufo.dat and fufo.dat and notes the batch in
  // the store, all as one change. Sets *held when the store already had the
  // batch from elsewhere (it is then neither tossed nor sent on). False after a Fail.
  bool Toss(const std::string& state, bool* held) {
    *held = false;
    auto staged = ReadStaged(state);
    if (!staged) return false;
    const uint64_t mark = StateMark(state);
    std::optional<uint64_t> had = store_->Value(AppliedKind::kRelayedBatch, staged->digest);
    if (had) {
      *held = *had != mark;
      return true;  // tossed before: by this state (stopped since) or from another bundle
    }
    // A state of an earlier version may have tossed parts already.
    int64_t done = LeadingDigits(ReadFileBytes(JoinPath(state, kFixedDoneFile)).value_or(""));
    bool freeDone = IsPlainFile(JoinPath(state, kFreeDoneFile));
    const std::string dat = Local("ufo.dat"), fdat = Local("fufo.dat");
    int64_t before = CountSightings(dat);
    AppendBatch fixed = SightingBatch(dat), free(fdat);
    fixed.KeepInMemory();
    free.KeepInMemory();
    const int64_t count = static_cast<int64_t>(staged->fixed.size() / kSightingSize);
    const int64_t from = std::min(done, count);
    std::string lines;
    int freeRecords = 0;
    if (!freeDone)
      for (const std::string& l : staged->free) {
        lines += l;
        if (!l.empty() && l[0] == kFreeFormStart) ++freeRecords;
      }
    if (!fixed.Take(staged->fixed.substr(static_cast<size_t>(from) * kSightingSize)) || !free.Take(std::move(lines)))
      return Fail("Cannot gather the records: " + std::string(std::strerror(errno)));
    store_->Add(AppliedKind::kRelayedBatch, staged->digest, mark);
    std::string why;
    if (!CommitBatches({&fixed, &free}, store_.get(), &why)) return Fail("Cannot toss the records: " + why);
    std::string line = " Tossing Record # ";
    const size_t prefix = line.size();
    for (int64_t i = from + 1; i <= count; ++i) {
      ++summary_.recordsTossed;
      line.resize(prefix);
      line += BlankNumber(i);
      line += " into main Database.";
      console_.Line(line, kInfo);
    }
    if (before >= 0 && count > from)
      console_.Line(NumberText(count - from) + " records appended to ufo.dat after its " + NumberText(before),
                    kInfo);
    if (freeRecords > 0) {
      summary_.freeFormTossed += freeRecords;
      console_.Line("Free Form Database Records Tossed.", kInfo);
    }
    return true;
  }

  // Tosses a staged bundle, deletes the received file (when it is still the
  // same file) and sends the records on to every board but the sender.
  bool Finish(NetmailWriter& writer, const std::string& state) {
    bool held = false;
    if (!Toss(state, &held)) return false;
    std::vector<std::string> source = SplitLines(ReadFileBytes(JoinPath(state, kSourceFile)).value_or(""));
    if (source.size() >= 2) {
      std::string path = JoinPath(inbound_, source[0]);
      auto id = IdOf(path);
      auto was = ParseId(source[1]);
      if (id && was && *id == *was) {
        console_.Line("Deleting " + JoinPath(config_.inboundPath, source[0]), kInfo);
        if (unlink(path.c_str()) != 0)
          Problem("Cannot delete " + path + ": " + std::strerror(errno) + " (its records are tossed)");
      }
      if (held) {
        ++summary_.bundlesHeld;
        console_.Line("Bundle " + Printable(source[0], kSubjectWidth) +
                          " holds records this board already has: not tossed, not sent on",
                      kInfo);
      } else {
        ++summary_.bundlesTossed;
      }
    }
    if (held) {
      DiscardState(state);
      return true;
    }
    std::vector<std::string> s = SplitLines(ReadFileBytes(JoinPath(state, kSenderFile)).value_or(""));
    std::optional<FidoAddress> sender;
    if (s.size() >= 4) sender = FidoAddress{s[0], s[1], s[2], s[3]};
    if (!sender) return Fail("The work directory " + state + " names no sender");
    switch (Dispatch(writer, state, MessageKind::kDataAnnounce, sender)) {
      case Sent::kDone:
        DiscardState(state);
        return true;
      case Sent::kPackFailed:
        Problem("The records are tossed; the next run sends them on");
        return true;
      case Sent::kStopped:
        return false;
    }
    return false;
  }

  // A stopped run's inbound work: finished when it was staged whole, dropped
  // otherwise (the received bundle is then still in the inbound directory).
  bool ResumeInbound(NetmailWriter& writer) {
    RemoveDiscarded();
    for (const std::string& state : Leftovers(kInPrefix)) {
      ++summary_.leftoversResumed;
      if (!IsPlainFile(JoinPath(state, kSourceFile))) {
        RemoveTree(state);
        continue;
      }
      console_.Line("Finishing a received bundle a stopped run had unpacked", kInfo);
      if (!Finish(writer, state)) return false;
    }
    return true;
  }

  bool Inbound() {
    console_.Line("Examining NetMail *.MSG Message Path....", {12, 0});
    NetmailWriter writer(config_.netmailPath);
    if (!writer.ok()) return Fail(writer.error());
    if (!ResumeInbound(writer)) return false;
    console_.Line("Searching " + config_.inboundPath + " for *.UFO...", kInfo);
    for (const std::string& name : ListFiles(inbound_, "*.UFO"))
      if (!Receive(writer, name)) return false;
    return true;
  }

  BatchConsole& console_;
  const RelayOptions& options_;
  RelaySummary& summary_;
  std::string work_;     // the data directory, absolute once MAIL.CFG is read
  std::string inbound_;  // the inbound directory as it exists on disk
  std::string area_;     // the work area inside the data directory
  int lockFd_ = -1;
  MailConfig config_;
  NetNumbers own_;
  ArchiverTable loaded_;
  const ArchiverTable* archivers_ = nullptr;
  std::optional<std::vector<FidoAddress>> nodes_;
  std::unique_ptr<AppliedStore> store_;
};

}  // namespace

int RunRelay(BatchConsole& console, const RelayOptions& options, RelaySummary* summary) {
  RelaySummary local;
  return RelayRun(console, options, summary ? *summary : local).Run();
}

}  // namespace kx
