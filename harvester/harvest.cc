#include "harvester/harvest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/applied_store.h"
#include "common/files.h"
#include "common/plain_files.h"
#include "common/room_probe.h"
#include "common/scratch_tree.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "common/bounded_unpack.h"
#include "harvester/dir_search.h"
#include "harvester/echo_config.h"
#include "harvester/packet.h"
#include "harvester/toss.h"

namespace kx {
namespace {

// Each entry gives the kind's name, the archiver to look up and the verb shown on screen; ARC and
// PAK bundles share the archiver "PAK". DetectBundle returns pointers to these objects, and
// UnpackBundle compares such a pointer with &kSqz, so they must not be copied.
constexpr BundleKind kArc = {"ARC", "PAK", "UnPaking "};
constexpr BundleKind kPak = {"PAK", "PAK", "UnPaking "};
constexpr BundleKind kZip = {"ZIP", "PKUNZIP", "Unzipping "};
constexpr BundleKind kLha = {"LHA", "LHA", "UnLharcing "};
constexpr BundleKind kZoo = {"ZOO", "ZOO", "UnZooing "};
constexpr BundleKind kArj = {"ARJ", "ARJ", "UnArjing "};
constexpr BundleKind kSqz = {"SQZ", "SQZ", "UnSqueezing "};

// How many leading bytes decide a bundle's kind.
constexpr size_t kSignatureBytes = 30;

// The BASIC run-time error for a directory that is not there.
constexpr int kPathNotFound = 76;

// The BASIC run-time error number for a failed file operation.
int ErrorNumber(int e) {
  switch (e) {
    case ENOENT:
      return 53;  // file not found
    case EACCES:
    case EPERM:
      return 70;  // permission denied
    default:
      return 57;  // device I/O error
  }
}

// The start-up error report, in colour 7 on 0.
void ReportStartError(BatchScreen& screen, int number, const std::string& file, const std::string& why) {
  std::string text = "Error nr " + NumberText(number) + " occurred. ";
  if (number == 53) text += "File: " + file + " not found...";
  screen.Problem(23, 1, {7, 0, text});
  if (!why.empty()) screen.Problem(24, 1, {7, 0, why});
}

// The largest file an extractor may write while it unpacks a bundle.
constexpr int64_t kMaxExtractedBytes = int64_t{1} << 30;

// What identifies a loose packet between its scan and its deletion.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

// Gives nullopt for a missing file, a link or anything else that is not a plain file. Since lstat
// is used, a link put in a packet's place never compares equal to the packet.
std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size,
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A packet to scan: its directory and name, and for a loose one what it was.
struct PacketFile {
  std::string dir;
  std::string name;
  bool loose = false;
  std::optional<FileId> id;
};

class Harvest {
 public:
  Harvest(BatchScreen& screen, const HarvestOptions& options, const ArchiverTable& archivers)
      : screen_(screen), options_(options), archivers_(archivers) {}

  int Run(const std::string& config_path) {
    screen_.Clear();
    screen_.Banner(kHarvestTitle);
    screen_.Put(5, 1, {{3, 0, "Reading " + config_path + " For Information..."}});
    EchoConfigError error;
    std::optional<EchoConfig> config = ReadEchoConfig(config_path, &error);
    if (!config) {
      ReportStartError(screen_, error.code, config_path, error.message);
      return 1;
    }
    inbound_ = EchoConfigDir(config->inboundPath);
    screen_.Put(6, 1, {{11, 0, "Path to Incoming ArcMail: " + config->inboundPath}});
    screen_.Put(7, 1, {{11, 0, "Sysop: " + config->firstName + " " + config->lastName}});
    // No inbound directory is a mistake in the configuration, not an empty inbound.
    if (std::string why = DirectoryProblem(inbound_); !why.empty()) {
      ReportStartError(screen_, kPathNotFound, inbound_, "the inbound directory " + why);
      return 1;
    }
    screen_.Put(12, 1, {{12, 0, "Checking incoming ArcMail..."}});

    if (!MakeScratch()) return 1;
    int status = 0;
    for (const char* pattern : kBundlePatterns) {
      for (const std::string& name : ListFiles(inbound_, pattern)) {
        if (!UnpackBundle(name)) {
          status = 1;
          break;
        }
      }
      if (status != 0) break;
    }
    if (status == 0) status = ScanAll();
    // A bundle this board could not read waits with its records for the next run.
    if (status == 0 && kept_back_) status = 2;
    RemoveScratch();
    screen_.Flush();
    return status;
  }

 private:
  bool MakeScratch() {
    std::string parent = options_.scratchParent;
    if (parent.empty()) {
      const char* t = getenv("TMPDIR");
      parent = t && *t ? t : "/tmp";
    }
    // A tree left by a killed run is removed here (see ScratchTree).
    tree_ = ScratchTree::Make(parent, "kxharvest.");
    if (!tree_) {
      int e = errno;
      ReportStartError(screen_, 75, parent + "/kxharvest.XXXXXX",
                       "cannot make a scratch directory in " + parent + ": " + strerror(e));
      return false;
    }
    scratch_ = tree_->path();
    return true;
  }

  void RemoveScratch() {
    tree_.reset();
    scratch_.clear();
  }

  // Extracts one bundle; false when it cannot be read (the run then ends).
  bool UnpackBundle(const std::string& name) {
    std::string path = inbound_ + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      ReportStartError(screen_, ErrorNumber(e), path, path + ": " + strerror(e));
      return false;
    }
    char head[kSignatureBytes];
    ssize_t n;
    do {
      n = read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    int e = errno;
    struct stat bundle_st {};
    const int64_t bundle_bytes = fstat(fd, &bundle_st) == 0 ? bundle_st.st_size : 0;
    close(fd);
    if (n < 0) {
      ReportStartError(screen_, ErrorNumber(e), path, path + ": " + strerror(e));
      return false;
    }
    const BundleKind* kind = DetectBundle(std::string_view(head, static_cast<size_t>(n)));
    if (kind == nullptr) return true;
    screen_.Clear();
    screen_.Put(13, 1, {{13, kind == &kSqz ? 1 : 0, kind->verb + path}});
    if (archivers_.Find(kind->archiver) == nullptr) {
      screen_.Problem(14, 1, {12, 0, std::string("no extractor for ") + kind->kind + " bundle " + name});
      return true;
    }
    ++bundles_;
    std::string into = scratch_ + "/b" + std::to_string(bundles_);
    std::string taken = scratch_ + "/p" + std::to_string(bundles_);
    if (mkdir(into.c_str(), 0700) != 0 || mkdir(taken.c_str(), 0700) != 0) {
      screen_.Problem(14, 1, {12, 0, "cannot make a scratch directory for " + name + ": " + strerror(errno)});
      kept_back_ = true;
      return true;
    }
    ArchiveJob job;
    job.archive = std::filesystem::absolute(path).string();
    job.dir = into;
    // No member the extractor writes may pass the limit, nor all of them the
    // bundle's bound: most bundle formats have no directory to check first,
    // and a directory can lie. What was written is counted whatever the
    // extractor's exit status says.
    job.fileSizeLimit = kMaxExtractedBytes;
    const int64_t limit = UnpackLimit(bundle_bytes);
    const std::vector<std::string>& command = *archivers_.Find(kind->archiver);
    UnpackResult r = RunBoundedUnpack(command, job, limit);
    if (r.overLimit) {
      RemoveTree(into);  // at once, not with the scratch tree at the end
      screen_.Problem(14, 1, {12, 0, name + ": unpacks to more than " + NumberText(limit >> 20) + " MiB (" +
                                      NumberText(kUnpackFactor) + " times its size, at most " +
                                      NumberText(kUnpackCeiling >> 20) + " MiB); bundle set aside"});
      return true;
    }
    if (!r.process.Ok()) {
      // A failed extraction leaves no packets: a half-written one is no packet.
      const std::string program = command.empty() ? std::string(kind->archiver) : command[0];
      const std::string failed = kind->archiver + std::string(" (") + r.process.Describe(program) + ")";
      // An extractor that failed on a full disk looks like one given a damaged
      // bundle: the room decides whether the bundle is at fault. It is tried
      // in the tree, which then goes at once.
      const std::string full = ExtractionRoomProblem(*kind, path, into);
      RemoveTree(into);
      if (!full.empty()) {
        screen_.Problem(14, 1, {12, 0, name + ": " + failed + "; no room to extract it (" + full + "): kept"});
        kept_back_ = true;
        return true;
      }
      screen_.Problem(14, 1, {12, 0, name + ": " + failed + "; bundle skipped"});
      return true;
    }
    // Only plain *.PKT files at the top of the extraction are packets; links,
    // directories and every other member stay behind and go with the scratch tree.
    for (const std::string& p : ListFiles(into, "*.PKT", LinkRule::kSkip)) {
      if (rename((into + "/" + p).c_str(), (taken + "/" + p).c_str()) == 0) {
        packets_.push_back(PacketFile{taken, p, false, std::nullopt});
      }
    }
    RemoveTree(into);  // the members that are no packets
    return true;
  }

  // Why this board had no room to extract the bundle at path into dir, or ""
  // when it had: a ZIP bundle's directory gives its members' sizes.
  static std::string ExtractionRoomProblem(const BundleKind& kind, const std::string& path, const std::string& dir) {
    uint64_t largest = 0, total = 0;
    std::string why;
    if (&kind == &kZip) {
      if (auto members = ReadZipDirectory(path, &why)) {
        for (const ZipMember& m : *members) {
          // A member past the limit is the bundle's fault, and so is a size it does not give.
          if (m.size > static_cast<uint64_t>(kMaxExtractedBytes)) return "";
          largest = std::max(largest, m.size);
          total += m.size;
        }
      }
    }
    struct stat st;
    return RoomProblem(dir, stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0, largest, total);
  }

  int ScanAll() {
    screen_.Clear();
    screen_.Banner(kHarvestTitle);
    screen_.Window(5, 20);
    screen_.Put(5, 1, {{3, 0, "Searching Messages in .PKT Files..."}});
    for (const std::string& p : ListFiles(options_.dataDir, "*.PKT", LinkRule::kSkip)) {
      PacketFile f{options_.dataDir, p, true, IdOf(options_.dataDir + "/" + p)};
      if (f.id) packets_.push_back(std::move(f));
    }
    // What this board tossed before: packets and messages it holds are passed by.
    AppliedStore store(options_.dataDir);
    if (!store.Load()) {
      screen_.Problem(19, 1, {12, 0, "Cannot read the store of tossed packets: " + store.error()});
      return 1;
    }
    Tosser tosser(screen_, options_.dataDir, &store);
    bool all_stored = true;
    std::vector<std::pair<const PacketFile*, bool>> loose;  // scanned loose packets, and whether all was kept
    for (const PacketFile& f : packets_) {
      bool stored = true;
      bool scanned = ScanPacket(f, tosser, store, &stored);
      if (!stored) all_stored = false;
      if (f.loose && scanned) loose.emplace_back(&f, stored);
    }
    // The run's records go in, with the store's new entries, before any
    // packet that held them is deleted.
    bool committed = tosser.Commit();
    if (!committed) all_stored = false;
    for (auto [f, stored] : loose) {
      std::string path = f->dir + "/" + f->name;
      if (!stored || !committed) {
        screen_.Problem(20, 1, {12, 0, "Keeping " + f->name + ": not all its records could be stored"});
      } else if (IdOf(path) != f->id) {
        screen_.Problem(20, 1, {12, 0, "Keeping " + f->name + ": it changed while it was read"});
      } else {
        unlink(path.c_str());
      }
    }
    return all_stored ? 0 : 2;
  }

  // Reads one packet and tosses its messages; false when it could not be
  // opened. A packet whose bytes were tossed before is passed by whole.
  bool ScanPacket(const PacketFile& f, Tosser& tosser, AppliedStore& store, bool* stored) {
    screen_.Put(8, 1, {{15, 0, "Processing File: "}, {12, 0, f.name}});
    const std::string path = f.dir + "/" + f.name;
    std::string why;
    std::optional<Digest> digest = FileDigest(path, &why);
    if (!digest) {
      screen_.Problem(19, 1, {12, 0, "Cannot open " + f.name + ": " + why});
      *stored = false;
      return false;
    }
    if (store.Contains(AppliedKind::kHarvestedPacket, *digest)) {
      screen_.Put(19, 1, {{14, 0, f.name + " was tossed before: passed by"}});
      return true;
    }
    PacketReader reader;
    if (!reader.Open(path)) {
      screen_.Problem(19, 1, {12, 0, "Cannot open " + f.name + ": " + reader.error()});
      *stored = false;
      return false;
    }
    PackedMessage m;
    PacketStatus s;
    while ((s = reader.Next(&m)) == PacketStatus::kMessage) {
      if (!tosser.Toss(m, f.name)) *stored = false;
    }
    if (s == PacketStatus::kDamaged) {
      screen_.Problem(19, 1, {12, 0, f.name + " is damaged (" + reader.error() + "); the rest of it is skipped"});
    }
    // Read to its end with every record kept: the next run passes it by.
    if (*stored) store.Add(AppliedKind::kHarvestedPacket, *digest);
    return true;
  }

  BatchScreen& screen_;
  const HarvestOptions& options_;
  const ArchiverTable& archivers_;
  std::string inbound_;
  std::unique_ptr<ScratchTree> tree_;
  std::string scratch_;
  int bundles_ = 0;
  bool kept_back_ = false;  // a bundle's records wait: this board could not extract it
  std::vector<PacketFile> packets_;
};

}  // namespace

const BundleKind* DetectBundle(std::string_view head) {
  // The tests run in order and the first hit wins: a head with 0x1A at offset 0 and "-lh" at
  // offset 2 counts as ARC, not LHA.
  head = head.substr(0, kSignatureBytes);
  auto at = [&](size_t offset, std::string_view bytes) { return head.substr(offset).starts_with(bytes); };
  if (at(0, "\x1a")) return &kArc;
  if (at(0, "\xfe")) return &kPak;
  if (at(0, std::string_view("PK\x03\x04", 4))) return &kZip;
  // substr throws when the offset lies past the end, so a head of 0 or 1 bytes must not reach the
  // test at offset 2.
  if (head.size() >= 2 && at(2, "-lh")) return &kLha;
  if (at(0, "ZOO")) return &kZoo;
  if (at(0, "\x60\xea")) return &kArj;
  if (at(0, "HLSQZ")) return &kSqz;
  return nullptr;
}

int RunHarvest(const std::string& config_path, BatchScreen& screen, const HarvestOptions& options) {
  // Declared at this level because Harvest keeps a reference to the table; it has to live until
  // Run returns. A table supplied in the options is used instead, and nothing is loaded.
  ArchiverTable loaded;
  const ArchiverTable* archivers = options.archivers;
  if (archivers == nullptr) {
    loaded = ArchiverTable::Load(options.dataDir);
    archivers = &loaded;
  }
  Harvest h(screen, options, *archivers);
  return h.Run(config_path);
}

}  // namespace kx
