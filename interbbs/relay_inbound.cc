// kxrelay's inbound run: each bundle another board sent is checked, unpacked,
// tossed once into ufo.dat and fufo.dat and sent on to every board but its
// sender, unless this board already holds its records.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/append_batch.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/plain_files.h"
#include "common/record_identity.h"
#include "common/room_probe.h"
#include "common/sighting.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "interbbs/relay_batch.h"
#include "interbbs/relay_work.h"
#include "interbbs/stamp.h"

namespace kx {
namespace relay {
namespace {

// From how many fixed records their identities are taken beside the batch's
// digest (below, a thread costs more than it saves).
constexpr size_t kIdentitiesAheadFrom = 8192;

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

}  // namespace

void RelayRun::SetAside(const std::string& name, const std::string& why) {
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
      console_.Problem("Bundle " + name + " " + why + ": set aside as " + JoinPath(config_.inboundPath, *bad));
      return;
    }
    if (errno != EEXIST) break;
    names.MarkTaken(*bad);
  }
  console_.Problem("Bundle " + name + " " + why + "; it could not be set aside (" + std::strerror(errno) +
                   ") and stays where it is");
}

UnpackResult RelayRun::Unpack(const std::string& archive, const std::string& dir,
                              const std::vector<std::string>& templ, int64_t limit) {
  ArchiveJob job;
  job.archive = archive;
  job.dir = dir;
  job.fileSizeLimit = static_cast<int64_t>(kMaxMemberBytes);
  UnpackResult r = RunBoundedUnpack(templ, job, limit);
  ProcessResult& p = r.process;
  if (p.kind == ProcessResult::Kind::kExited && p.code == 1 && !templ.empty() &&
      std::filesystem::path(templ[0]).filename() == "unzip")
    p.code = 0;
  return r;
}

bool RelayRun::Receive(NetmailWriter& writer, const std::string& name) {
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
  // unpacked. An archive whose directory this program cannot read is refused
  // whatever the unpacker would make of it (one byte before a ZIP hides its
  // directory from this reader, not from unzip). The unpacker then runs under
  // the same limit for each file and is stopped once it writes more than the
  // directory listed, as a directory may lie.
  std::string listing;
  uint64_t largest = 0, total = 0;
  auto members = ReadZipDirectory(path, &listing);
  if (!members) {
    SetAside(name, "cannot be read as a ZIP archive (" + listing + ")");
    return true;
  }
  for (const ZipMember& m : *members) {
    largest = std::max<uint64_t>(largest, m.size);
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
  const int64_t limit = static_cast<int64_t>(
      std::min<uint64_t>(kMaxBundleBytes, total + (members->size() + 1) * kUnpackSlackBytes));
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
  UnpackResult unpacked = Unpack(std::filesystem::absolute(path, ec).string(), raw, *templ, limit);
  if (unpacked.overLimit) {
    RemoveTree(*state);  // at once: the tree is no bundle's content
    SetAside(name, "unpacks to more than its directory lists (" + NumberText(static_cast<int64_t>(total)) +
                       " bytes): stopped past " + NumberText(limit) + " bytes");
    return true;
  }
  const ProcessResult& p = unpacked.process;
  if (p.kind == ProcessResult::Kind::kNotFound || p.kind == ProcessResult::Kind::kFailed) {
    Problem("Cannot unpack " + name + ": " + p.Describe((*templ)[0]) + "; it stays in " + config_.inboundPath);
    RemoveTree(*state);
    return true;
  }
  bool here = false;
  std::string why = Stage(*state, raw, p, &here);
  if (!why.empty() && !here && !p.Ok()) {
    // An unpacker that failed on a full disk looks like one given a damaged
    // archive: the room decides. It is tried before the unpacked part goes,
    // which would give back the room the unpacker found missing.
    if (std::string full = RoomProblem(*state, id->size, largest, total); !full.empty()) {
      why = "cannot be unpacked on this board (" + full + ")";
      here = true;
    }
  }
  RemoveTree(raw);
  if (!why.empty()) {
    RemoveTree(*state);
    // Only a bundle at fault is set aside; one this board failed waits for room.
    if (here)
      Problem("Bundle " + name + " " + why + "; it stays in " + config_.inboundPath + " for a later run");
    else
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

std::string RelayRun::Stage(const std::string& state, const std::string& raw, const ProcessResult& unpacked,
                            bool* here) {
  // A write of this board's own files that failed: the bundle is not at fault.
  auto cannot_stage = [here] {
    *here = true;
    return "cannot be staged (" + std::string(std::strerror(errno)) + ")";
  };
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
        return cannot_stage();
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
      return cannot_stage();
  }
  if (!IsPlainFile(JoinPath(members, kFixedMember)) && !IsPlainFile(JoinPath(members, kFreeMember)))
    return "holds no records to toss";
  if (!WriteFileBytes(JoinPath(state, kSenderFile), SeenByText(sender)) ||
      !WriteFileBytes(JoinPath(members, kSeenByMember), SeenByText(config_.ownAddress)))
    return cannot_stage();
  return "";
}

std::optional<RelayRun::StagedRecords> RelayRun::ReadStaged(const std::string& state,
                                                             const std::function<bool(const Digest&)>& skip_ids) {
  StagedRecords out;
  std::string members = JoinPath(state, kMembersDir), why;
  std::string fixed = JoinPath(members, kFixedMember), free = JoinPath(members, kFreeMember);
  std::string freeBytes;
  if (IsPlainFile(free)) {
    auto b = ReadPlain(free, kMaxMemberBytes, &why);
    if (!b) {
      Fail("Cannot read " + free + ": " + why);
      return std::nullopt;
    }
    freeBytes = std::move(*b);
  }
  // The fixed records are looked at where they lie in the page cache, not
  // copied out: when they need no cleaning the kernel copies them at the toss.
  const void* map = MAP_FAILED;
  size_t span = 0;
  if (IsPlainFile(fixed)) {
    int fd = open(fixed.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxMemberBytes) {
      int e = errno;
      if (fd >= 0) close(fd);
      Fail("Cannot read " + fixed + ": " + (fd < 0 ? std::string(std::strerror(e)) : "too large"));
      return std::nullopt;
    }
    span = static_cast<size_t>(st.st_size);
    if (span > 0) map = mmap(nullptr, span, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (span > 0 && map == MAP_FAILED) {
      Fail("Cannot read " + fixed + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (span > 0) madvise(const_cast<void*>(map), span, MADV_SEQUENTIAL);
  }
  std::string_view fixedBytes = span > 0 ? std::string_view(static_cast<const char*>(map), span) : std::string_view();
  out.fixedBytes = static_cast<int64_t>(span / kSightingSize * kSightingSize);
  const std::string_view whole = fixedBytes.substr(0, static_cast<size_t>(out.fixedBytes));
  // Many records' identities are taken from the member as it is while the
  // batch's digest is taken: they are the ones wanted when the records need
  // no cleaning (nearly always), and are dropped otherwise.
  std::vector<Digest> asIsIds;
  struct Joined {  // joined however this block is left
    std::thread thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } ahead;
  const bool early = whole.size() / kSightingSize >= kIdentitiesAheadFrom;
  if (early) ahead.thread = std::thread([&] { asIsIds = FixedRecordIdentities(whole, false); });
  out.digest = TossedRecords(fixedBytes, freeBytes, &out.fixed, &out.free, &out.fixedAsIs);
  if (early) ahead.thread.join();
  if (!skip_ids || !skip_ids(out.digest)) {
    if (early && out.fixedAsIs)
      out.fixedIds = std::move(asIsIds);
    else
      out.fixedIds = FixedRecordIdentities(out.fixedAsIs ? whole : std::string_view(out.fixed), out.fixedAsIs);
    out.freeIds = FreeFormIdentities(out.free);
  }
  if (span > 0) munmap(const_cast<void*>(map), span);
  return out;
}

uint64_t RelayRun::StateMark(const std::string& state) {
  Digest d = Sha256Of(state);
  uint64_t v = 1;  // never 0, the value of this board's own batches
  for (int i = 0; i < 8; ++i) v = v << 8 | d[static_cast<size_t>(i)];
  return v | 1;
}

bool RelayRun::Toss(const std::string& state, bool* held) {
  *held = false;
  // A batch held already needs no record identities.
  auto staged = ReadStaged(state, [&](const Digest& d) { return store_->Contains(AppliedKind::kRelayedBatch, d); });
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
  const int64_t count =
      (staged->fixedAsIs ? staged->fixedBytes : static_cast<int64_t>(staged->fixed.size())) / kSightingSize;
  const int64_t from = std::min(done, count);
  // Which records go in: those of no identity the store holds, the first of
  // equal ones. Their identities are added at once (a failure below ends the
  // run before anything is committed); those of records in ufo.dat already
  // (before `from`) are added and not appended.
  store_->Reserve(staged->fixedIds.size() + staged->freeIds.size() + 1);  // and the batch's own entry
  const std::vector<bool> fixedNew = store_->AddNew(AppliedKind::kRecord, staged->fixedIds);
  std::vector<std::pair<int64_t, int64_t>> runs;  // [first, end) of the fixed records that go in
  int64_t appended = 0, known = 0;
  for (int64_t i = from; i < count; ++i) {
    if (static_cast<size_t>(i) >= fixedNew.size() || !fixedNew[static_cast<size_t>(i)]) {
      ++known;
      continue;
    }
    ++appended;
    if (!runs.empty() && runs.back().second == i)
      ++runs.back().second;
    else
      runs.emplace_back(i, i + 1);
  }
  std::string lines;
  int freeRecords = 0;
  if (!freeDone) {
    const std::vector<bool> freeNew = store_->AddNew(AppliedKind::kRecord, staged->freeIds);
    size_t record = 0;
    bool keep = false;
    for (const std::string& l : staged->free) {
      if (!l.empty() && l[0] == kFreeFormStart) {
        keep = record < freeNew.size() && freeNew[record];
        ++record;
        if (keep) ++freeRecords;
        else ++known;
      }
      if (keep) lines += l;
    }
  }
  bool gathered = true;
  const int64_t size = static_cast<int64_t>(kSightingSize);
  if (staged->fixedAsIs && !runs.empty()) {
    // Copied from the member by the kernel at the commit.
    int fd = open(JoinPath(JoinPath(state, kMembersDir), kFixedMember).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    gathered = fd >= 0;
    for (auto [first, end] : runs) gathered = gathered && fixed.AddFile(fd, first * size, (end - first) * size);
    if (fd >= 0) close(fd);
  } else if (!runs.empty()) {
    std::string kept;
    for (auto [first, end] : runs)
      kept.append(staged->fixed, static_cast<size_t>(first * size), static_cast<size_t>((end - first) * size));
    gathered = fixed.Take(std::move(kept));
  }
  if (!gathered || !free.Take(std::move(lines)))
    return Fail("Cannot gather the records: " + std::string(std::strerror(errno)));
  store_->Add(AppliedKind::kRelayedBatch, staged->digest, mark);
  std::string why;
  if (!CommitBatches({&fixed, &free}, store_.get(), &why)) return Fail("Cannot toss the records: " + why);
  std::string line = " Tossing Record # ";
  const size_t prefix = line.size();
  for (int64_t i = from + 1; i <= from + appended; ++i) {
    ++summary_.recordsTossed;
    line.resize(prefix);
    line += BlankNumber(i);
    line += " into main Database.";
    console_.Line(line, kInfo);
  }
  if (before >= 0 && appended > 0)
    console_.Line(NumberText(appended) + " records appended to ufo.dat after its " + NumberText(before), kInfo);
  if (known > 0) {
    summary_.recordsKnown += static_cast<int>(known);
    console_.Line(NumberText(known) + " records of the bundle are held here already: passed by", kInfo);
  }
  if (freeRecords > 0) {
    summary_.freeFormTossed += freeRecords;
    console_.Line("Free Form Database Records Tossed.", kInfo);
  }
  return true;
}

bool RelayRun::Finish(NetmailWriter& writer, const std::string& state) {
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

bool RelayRun::ResumeInbound(NetmailWriter& writer) {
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

bool RelayRun::Inbound() {
  console_.Line("Examining NetMail *.MSG Message Path....", {12, 0});
  NetmailWriter writer(config_.netmailPath);
  if (!writer.ok()) return Fail(writer.error());
  if (!ResumeInbound(writer)) return false;
  console_.Line("Searching " + config_.inboundPath + " for *.UFO...", kInfo);
  // binkd stores a bundle whose name was taken as NAME.UFO.1, .2, ...
  for (const std::string& name : ListReceived(inbound_, ".UFO"))
    if (!Receive(writer, name)) return false;
  return true;
}

}  // namespace relay
}  // namespace kx
