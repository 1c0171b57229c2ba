/*
 * Drives a run from reading the configuration to the exit code, and holds the steps that turn a
 * state directory into a placed bundle with one netmail message per board. Small files in the
 * state record the bundle name, the messages staged and the boards reached; Dispatch reads them
 * first, so calling it again continues where a stopped run ended. The order in Run matters:
 * LoadConfig settles the paths, LockWorkArea then sets the work area the state helpers use, and
 * the store is loaded before either phase. Fail reports an error that ends the run, while Problem
 * counts one and lets work go on.
 */
#include "interbbs/relay_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/append_batch.h"
#include "common/batch_journal.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/plain_files.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/exchange_names.h"
#include "interbbs/netmail.h"
#include "interbbs/relay_batch.h"
#include "interbbs/relay_work.h"
#include "interbbs/stamp.h"

namespace kx {
namespace relay {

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
    // Where char is signed, bytes from 0x80 up are negative and would be dropped as controls
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    // Width counts kept bytes only: an escape byte followed by ABCD, cut to width 3, gives ABC.
    if (out.size() == width) break;
    out += c;
  }
  return out;
}

// Four lines, each ended by CR LF, the last one too. Zone 1, net 234, node 5, point 0 becomes 1,
// 234, 5 and 0 on lines of their own.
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

// Closing the descriptor releases the run lock; a negative value means no lock was obtained.
RelayRun::~RelayRun() {
  if (lockFd_ >= 0) close(lockFd_);
}

int RelayRun::Run() {
  console_.Open(kRelayTitle);
  console_.Line("");
  console_.Line("Opening Mail.CFG File for information.....", {11, 0});
  if (!LoadConfig()) return 1;
  if (!LockWorkArea()) return 1;
  std::string why;
  // Done under the run lock, so no other kxrelay run is working on the same change, and before the
  // store and the queues are read.
  if (!SettleLeftoverChange(work_, &why)) {
    Fail(why);
    return 1;
  }
  store_ = std::make_unique<AppliedStore>(work_, options_.now);
  if (!store_->Load()) {
    Fail(store_->error());
    return 1;
  }
  // A table from the caller is used through its pointer and must outlive the run. A loaded one is
  // kept in loaded_, so that archivers_ stays valid.
  if (options_.archivers) {
    archivers_ = options_.archivers;
  } else {
    loaded_ = ArchiverTable::Load(work_);
    archivers_ = &loaded_;
  }
  if (!Outbound()) return 1;
  if (!Inbound()) return 1;
  // Problems did not stop the run, but they still make it return 1, so a caller can tell that
  // something needs attention.
  if (summary_.problems > 0) {
    console_.Fail("Finished with " + NumberText(summary_.problems) +
                  (summary_.problems == 1 ? " problem" : " problems") + ": see the lines above");
    return 1;
  }
  console_.Done();
  return 0;
}

// Returns false so that a caller can report and stop in one statement. It leaves the problem count
// alone, as the run ends with 1 anyway.
bool RelayRun::Fail(const std::string& why) {
  console_.Fail("ERROR: " + why);
  return false;
}

void RelayRun::Problem(const std::string& text) {
  ++summary_.problems;
  console_.Problem(text);
}

bool RelayRun::LoadConfig() {
  auto loaded = ReadMailConfig(JoinPath(work_, "MAIL.CFG"));
  if (!loaded.value) return Fail(loaded.error);
  config_ = *loaded.value;
  own_ = *AddressNumbers(config_.ownAddress);
  console_.Line("Your Address: " + DisplayAddress(config_.ownAddress), kInfo);
  console_.Line("Data Path To KESTRIX: " + config_.dataPath, kInfo);
  console_.Line("Your Mailer's *.MSG Netmail Path: " + config_.netmailPath, kInfo);
  console_.Line("Path to Incoming FidoNet Files: " + config_.inboundPath, kInfo);
  // Device and inode are compared instead of the path texts, so a relative path, a full path or a
  // symbolic link to the same directory all match.
  struct stat sa, sb;
  if (stat(config_.dataPath.c_str(), &sa) != 0 || stat(work_.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev ||
      sa.st_ino != sb.st_ino)
    return Fail("MAIL.CFG names " + config_.dataPath +
                " as the data directory; kxrelay must run there (it is not the current directory)");
  // Every bundle goes out as a file attach whose subject names it by this path.
  if (std::string why = AttachPathProblem(config_.dataPath); !why.empty()) return Fail(why);
  if (std::string why = DirectoryProblem(config_.inboundPath); !why.empty())
    return Fail("the inbound directory " + why);
  // Made absolute only after the check above, which needs work_ as the caller gave it. If that
  // fails, the path is used as MAIL.CFG spells it.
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

bool RelayRun::LockWorkArea() {
  area_ = Local(kRelayWorkDir);
  // The directory normally remains from an earlier run, so EEXIST is no error. The next test
  // catches something else that bears the same name.
  if (mkdir(area_.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail("Cannot make " + area_ + ": " + std::strerror(errno));
  if (!IsDirectory(area_)) return Fail(area_ + " is not a directory");
  std::string lock = JoinPath(area_, "run.lock");
  lockFd_ = TryRunLock(lock);
  if (lockFd_ < 0 && (errno == EAGAIN || errno == EACCES))
    return Fail("another kxrelay run is working in " + config_.dataPath);
  if (lockFd_ < 0) return Fail("Cannot open " + lock + ": " + std::strerror(errno));
  return true;
}

// The list is read once and kept, so Outbound and Dispatch can both ask for it. A failed read is
// not remembered.
bool RelayRun::LoadNodes() {
  if (nodes_) return true;
  auto loaded = ReadNodeList(Local("node.dat"));
  if (!loaded.value) return Fail(loaded.error);
  nodes_ = *loaded.value;
  return true;
}

std::optional<std::string> RelayRun::MakeState(const char* prefix) {
  std::string templ = JoinPath(area_, std::string(prefix) + "XXXXXX");
  // mkdtemp replaces the six X characters inside templ itself, so templ then holds the real,
  // unique path. The prefix in front is what Leftovers searches for.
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

// Removing a tree takes many steps, so the state is first renamed out of reach of the resume
// search. If it were stopped halfway under its old name, the bundle note could be gone while
// claims remained, and ResumeOutbound would queue records already sent. RemoveDiscarded finishes a
// removal that was cut short.
void RelayRun::DiscardState(const std::string& state) {
  size_t slash = state.rfind('/');
  std::string gone = JoinPath(area_, kGonePrefix + state.substr(slash == std::string::npos ? 0 : slash + 1));
  RemoveTree(rename(state.c_str(), gone.c_str()) == 0 ? gone : state);
}

void RelayRun::RemoveDiscarded() {
  for (const std::string& gone : Leftovers(kGonePrefix)) RemoveTree(gone);
}

// Oldest first by modification time, with equal times ordered by path. A work area that cannot be
// opened gives an empty list.
std::vector<std::string> RelayRun::Leftovers(std::string_view prefix) const {
  std::vector<std::pair<int64_t, std::string>> found;
  if (DIR* d = opendir(area_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.substr(0, prefix.size()) != prefix) continue;
      std::string path = JoinPath(area_, name);
      struct stat st;
      // lstat does not follow links, so a symbolic link to a directory is passed over.
      if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // Whole nanoseconds make one sortable number: 5 s and 7 ns become 5000000007.
      found.emplace_back(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, path);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Packs whichever members exist, since an empty queue leaves none, and hands the archive to Place.
// An empty result means that no bundle was placed.
std::optional<std::string> RelayRun::Pack(const std::string& state) {
  std::string members = JoinPath(state, kMembersDir);
  ArchiveJob job;
  job.archive = JoinPath(state, kZipName);
  job.dir = members;
  for (const char* m : {kSeenByMember, kFixedMember, kFreeMember})
    if (IsPlainFile(JoinPath(members, m))) job.files.push_back(m);
  // An archive left by a stopped run may be incomplete, so packing starts without it.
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

// Moves the archive from the state into the data directory under a free name and returns that
// name. An empty noted asks for a new name; otherwise the name a stopped run wrote down is tried
// first.
std::optional<std::string> RelayRun::Place(const std::string& state, const std::string& noted) {
  std::string zip = JoinPath(state, kZipName);
  FreeNames names(work_);
  ExchangeNamer namer(config_.ownAddress, work_, options_.now);
  std::string wanted = noted.empty() ? namer.Next(".UFO") : noted;
  for (;;) {
    // The noted name is used directly on the first pass. Once it proves taken, wanted changes and
    // later names go through FreeNames.
    auto name = noted.empty() || wanted != noted ? names.Take(wanted) : std::optional<std::string>(noted);
    if (!name) {
      Problem("Cannot place the bundle: every bundle name like " + wanted + " is taken");
      return std::nullopt;
    }
    // Written before the rename, so a stop between the two leaves both the name and the archive in
    // the state, and Dispatch can finish the placing. Each further try overwrites the name.
    if (!WriteAtomic(JoinPath(state, kBundleFile), *name + "\n")) {
      Problem("Cannot write " + JoinPath(state, kBundleFile) + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (renameat2(AT_FDCWD, zip.c_str(), AT_FDCWD, Local(*name).c_str(), RENAME_NOREPLACE) == 0) {
      ++summary_.bundlesMade;
      return name;
    }
    // Only a name already in use leads to another try; for other errors a new name would not help.
    if (errno != EEXIST) {
      Problem("Cannot place the bundle in " + config_.dataPath + ": " + std::strerror(errno));
      return std::nullopt;
    }
    names.MarkTaken(*name);
    wanted = namer.Next(".UFO");
  }
}

bool RelayRun::Send(NetmailWriter& writer, const std::string& state, MessageKind kind, const std::string& bundle,
                    const FidoAddress& to, const std::vector<std::string>& staged_notes) {
  const std::string who = DisplayAddress(to);
  const NetNumbers dest = *AddressNumbers(to);
  const size_t slash = state.rfind('/');
  // Built from the state's own name and the board's numbers, so a resumed run arrives at the same
  // path. For 1:234/5.0 it ends in 1-234-5-0.
  const std::string staged =
      writer.StagedPath("kxrelay." + state.substr(slash == std::string::npos ? 0 : slash + 1) + "." +
                        NumberText(dest.zone) + "-" + NumberText(dest.net) + "-" + NumberText(dest.node) + "-" +
                        NumberText(dest.point));
  // The message is written whole beside the others and noted in the state
  // before it is renamed in: a noted message whose staged file is gone is in
  // the netmail directory (or sent on by the mailer since), never written twice.
  if (std::find(staged_notes.begin(), staged_notes.end(), who) == staged_notes.end()) {
    MessageNames names = NamesOf(kind);
    StoredMessage m;
    m.fromName = names.from;
    m.toName = names.to;
    m.subject = JoinPath(config_.dataPath, bundle);
    m.date = FormatFidoDate(LocalTime(options_.now()));
    m.origin = own_;
    m.destination = dest;
    m.msgIdSerial = MakeMsgIdSerial();
    m.pid = names.pid;
    // Staging comes before the note. A stop between them leaves no note, and the next run stages
    // the message again under the same path.
    if (!writer.Stage(m, staged)) return Fail(writer.error());
    if (!AppendFileBytes(JoinPath(state, kStagedFile), who + "\n"))
      return Fail("Cannot write " + JoinPath(state, kStagedFile) + ": " + std::strerror(errno));
  }
  // True for a message staged just now and for one that a stopped run noted but did not place.
  // Otherwise the earlier run had already placed it.
  if (IsPlainFile(staged)) {
    auto n = writer.Place(staged);
    if (!n) return Fail(writer.error());
    console_.Line("Writing NetMsg # " + NumberText(*n), kMessage);
  } else {
    console_.Line("The NetMsg to " + who + " was written by a stopped run", kMessage);
  }
  console_.Line("Sending " + bundle + " " + who, kMessage);
  return true;
}

// Announces the state's bundle to each board that is not the sender and not yet in the sent file.
// With boards A, B and C listed and A in that file, only B and C get a message.
RelayRun::Sent RelayRun::Dispatch(NetmailWriter& writer, const std::string& state, MessageKind kind,
              const std::optional<FidoAddress>& sender) {
  if (!LoadNodes()) return Sent::kStopped;
  std::vector<std::string> done = SplitLines(ReadFileBytes(JoinPath(state, kSentFile)).value_or(""));
  std::vector<FidoAddress> targets;
  for (const FidoAddress& node : *nodes_) {
    if (sender && SameBoard(node, *sender)) continue;
    if (std::find(done.begin(), done.end(), DisplayAddress(node)) != done.end()) continue;
    targets.push_back(node);
  }
  // Nothing left to do counts as done, whether earlier runs reached the boards or there was none
  // to reach; only the second case is reported.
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
  // Place moves the archive out of the state, so an archive still there while the named bundle is
  // missing means the rename never happened.
  if (bundle.empty())
    made = Pack(state);
  else if (!IsPlainFile(Local(bundle)) && IsPlainFile(JoinPath(state, kZipName)))
    made = Place(state, bundle);
  else
    made = bundle;
  if (!made) return Sent::kPackFailed;
  bundle = *made;
  const std::vector<std::string> staged = SplitLines(ReadFileBytes(JoinPath(state, kStagedFile)).value_or(""));
  for (const FidoAddress& to : targets) {
    if (!Send(writer, state, kind, bundle, to, staged)) return Sent::kStopped;
    if (kind == MessageKind::kAnnounce)
      ++summary_.announced;
    else
      ++summary_.dataAnnounced;
    // Noted only after Send succeeds. If a stop falls in between, the board is tried again, but
    // Send finds its message noted and the staged file gone, and writes no second one.
    if (!AppendFileBytes(JoinPath(state, kSentFile), DisplayAddress(to) + "\n")) {
      Fail("Cannot write " + JoinPath(state, kSentFile) + ": " + std::strerror(errno));
      return Sent::kStopped;
    }
  }
  return Sent::kDone;
}

}  // namespace relay

// Without a summary from the caller the counts go to a local one. The RelayRun is a temporary, so
// its destructor releases the run lock before this returns.
int RunRelay(BatchConsole& console, const RelayOptions& options, RelaySummary* summary) {
  RelaySummary local;
  return relay::RelayRun(console, options, summary ? *summary : local).Run();
}

}  // namespace kx
