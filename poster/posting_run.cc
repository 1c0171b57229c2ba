#include "poster/posting_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/applied_store.h"
#include "common/export.h"
#include "common/files.h"
#include "common/record_identity.h"
#include "common/text.h"
#include "harvester/dir_search.h"
#include "harvester/echo_config.h"
#include "poster/hudson_format.h"
#include "poster/hudson_writer.h"
#include "poster/msg_writer.h"
#include "poster/posted_exports.h"

namespace kx {
namespace {

constexpr const char* kTitle = "Varnly's KESTRIX Data TO EchoMail Version 1.0";
constexpr int kPauseMs = 4000;
// The row cleared before the processor and deletion messages, so that they replace one another
// instead of running down the screen.
constexpr int kStatusRow = 19;
constexpr int kLastRow = 20;

// An empty directory or "." adds no prefix, so the current directory's files show up in messages
// under their bare names; "data" and "A.FIX" give "data/A.FIX".
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Needed because the processor runs in the data directory, where a path relative to our own
// current directory would lead elsewhere. "." and ".." are folded by text alone; if the current
// directory cannot be found, the path is returned as it came.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// One kind of export file and how its messages are announced.
struct ExportKind {
  const char* pattern;
  const char* searching;
  const char* subject;
  const char* intoBoard;
  std::vector<std::vector<std::string>> (*records)(const std::vector<std::string>&);
  Digest (*identity)(const std::vector<std::string>&);
};
constexpr ExportKind kKinds[] = {
    {"*.FIX", "Searching For .FIX Files...", "FIXED", " into board # ", FixExportRecords, FixExportIdentity},
    {"*.FRE", "Searching For .FRE Files...", "FREE", " into board #", FreExportRecords, FreExportIdentity},
};



// Deletes path (found without regard to case); a file already gone is fine.
void Delete(const std::string& path, PosterConsole& console) {
  std::string p = ResolvePath(path);
  // Any other failure is only shown in red: the run goes on with the next file and its exit code
  // stays the same.
  if (unlink(p.c_str()) != 0 && errno != ENOENT) console.Line(12, p + ": " + std::strerror(errno));
}

}  // namespace

std::tm SystemPosterPlatform::Now() {
  std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

ProcessResult SystemPosterPlatform::RunProcessor(const std::vector<std::string>& argv, const std::string& dir) {
  // One descriptor open for both reading and writing serves as the processor's input and output.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions options;
  options.cwd = dir;
  options.stdinFd = null_fd;
  options.stdoutFd = null_fd;
  ProcessResult r = RunProcess(argv, options);
  if (null_fd >= 0) close(null_fd);
  return r;
}

int RunPoster(const std::string& configPath, const std::string& dataDir, PosterConsole& console,
              PosterPlatform& platform, std::string* error) {
  console.Banner(kTitle);
  console.Line(3, "Opening Configuration file");
  EchoConfigError config_error;
  auto config = ReadEchoConfig(configPath, &config_error);
  if (!config) {
    *error = "configuration file " + configPath + ": " + config_error.message;
    return 1;
  }
  const EchoConfig& c = *config;
  console.Line(13, c.firstName + " " + c.lastName);
  console.Line(13, c.zone + ":" + c.net + "/" + c.node);
  console.Line(13, "Message Path: " + c.messagePath);
  console.Line(13, "Posting on Board #: " + c.board);
  console.Line(13, "Delete Temporary Message Base: " + c.deleteBase);
  console.Line(13, "Delete Temporary Data Files: " + c.deleteExports);
  console.Line(13, "Incoming ArcMail Path: " + c.inboundPath);
  console.Pause(kPauseMs);

  // Line 11 was free text before it named the base: anything else keeps the
  // Hudson base those boards have always had.
  std::optional<MessageBaseKind> base_kind = ParseMessageBaseKind(c.spare);
  if (!base_kind) {
    console.Line(12, "Line 11 \"" + c.spare + "\" names no message base (HUDSON or MSG): posting into Hudson");
    base_kind = MessageBaseKind::kHudson;
  }
  const bool msg_area = *base_kind == MessageBaseKind::kMsg;
  const std::string base_dir = EchoConfigDir(c.messagePath);
  const int board = NumericValue(c.board);
  std::vector<std::string> posted;
  // Each record posted is noted as this board's own, so that kxharvest does
  // not store it again when the echo brings it back.
  AppliedStore store(dataDir);
  const bool have_store = store.Load();
  if (!have_store) console.Line(12, "Cannot read the applied store: " + store.error());
  // A file that cannot be posted ends the posting; what was posted before it
  // is still sent and cleared, so the next run does not post it again.
  bool failed = false;
  for (const ExportKind& kind : kKinds) {
    if (failed) break;
    // A file a killed or failed run left half posted comes before the waiting ones.
    std::vector<std::string> names = ListFiles(dataDir, std::string(kind.pattern) + kPostingSuffix + "*");
    for (std::string& name : ListFiles(dataDir, kind.pattern)) names.push_back(std::move(name));
    console.Line(3, kind.searching);
    for (const std::string& name : names) {
      std::string path = Join(dataDir, name);
      // A waiting file is claimed before it is read: from then on its name
      // tells a later run how far the posting got.
      std::string claimed = path;
      std::optional<std::pair<std::string, int>> resumed = ParsePostingName(path);
      if (resumed) {
        path = resumed->first;
      } else if (auto highest = BaseHighestNumber(base_dir, msg_area, error)) {
        claimed = PostingName(path, *highest);
        if (!MoveWithoutReplacing(path, claimed, error)) highest.reset();
        if (!highest) {
          failed = true;
          break;
        }
      } else {
        failed = true;
        break;
      }
      console.Line(11, "Now posting " + BaseOf(path) + kind.intoBoard + c.board);
      auto bytes = ReadFileBytes(claimed);
      if (!bytes) {
        *error = claimed + ": " + std::strerror(errno);
        failed = true;
        break;
      }
      std::tm now = platform.Now();
      const std::vector<std::string> lines = SplitLines(*bytes);
      // Each record of the file is a message of its own. A file the base
      // cannot take is refused before its first record is posted, so that
      // the next run, which posts the whole file again, sends none twice.
      if (std::string why = msg_area ? std::string() : HudsonLinesError(lines); !why.empty()) {
        *error = BaseOf(path) + ": " + why;
        std::string ignored;
        if (!resumed) MoveWithoutReplacing(claimed, path, &ignored);
        failed = true;
        break;
      }
      const std::vector<std::vector<std::string>> records = kind.records(lines);
      // The records a killed run posted already are in the base above the number in the name.
      size_t next = 0;
      if (resumed) {
        std::optional<size_t> in_base = RecordsInBase(base_dir, msg_area, resumed->second, kind.subject, records, error);
        if (!in_base) {
          failed = true;
          break;
        }
        next = *in_base;
      }
      for (; next < records.size(); ++next) {
        const std::vector<std::string>& record = records[next];
        std::string why;
        if (msg_area) {
          MsgPost post;
          post.lines = record;
          post.subject = kind.subject;
          post.zone = NumericValue(c.zone);
          post.net = NumericValue(c.net);
          post.node = NumericValue(c.node);
          post.when = now;
          MsgPostResult r = PostMsgMessage(base_dir, post);
          if (!r.ok) why = r.error;
        } else {
          HudsonPost post;
          post.lines = record;
          post.subject = kind.subject;
          post.board = board;
          post.time = TwoDigits(now.tm_hour) + ":" + TwoDigits(now.tm_min);
          post.date = TwoDigits(now.tm_mon + 1) + "-" + TwoDigits(now.tm_mday) + "-" + TwoDigits(now.tm_year % 100);
          HudsonPostResult r = PostHudsonMessage(base_dir, post);
          if (!r.ok) why = r.error;
        }
        if (!why.empty()) {
          *error = BaseOf(path) + ": " + why;
          // Nothing of it is in the base: it waits under its own name.
          std::string ignored;
          if (next == 0) MoveWithoutReplacing(claimed, path, &ignored);
          failed = true;
          break;
        }
        console.Line(11, "Message posted to KESTRIX");
        if (have_store) store.Add(AppliedKind::kRecord, kind.identity(record));
      }
      if (failed) break;
      if (!MoveWithoutReplacing(claimed, path + kPostedSuffix, error)) {
        failed = true;
        break;
      }
    }
  }
  // Every file in the base and not yet sent: this run's and those of runs whose processor failed.
  for (const ExportKind& kind : kKinds)
    for (const std::string& name : ListFiles(dataDir, std::string(kind.pattern) + kPostedSuffix))
      posted.push_back(Join(dataDir, name));
  const bool half_posted = failed && [&] {
    for (const ExportKind& kind : kKinds)
      if (!ListFiles(dataDir, std::string(kind.pattern) + kPostingSuffix + "*").empty()) return true;
    return false;
  }();

  if (have_store && store.pending() > 0 && !store.Commit())
    console.Line(12, "Cannot note the records posted in the applied store: " + store.error());
  console.BlankRow(kStatusRow);
  if (!posted.empty()) {
    console.Line(9, "Calling EchoMail Processor (secho.bat)");
    std::string script = Absolute(ResolvePath(Join(dataDir, kEchoProcessor)));
    ProcessResult r = platform.RunProcessor({script, Absolute(base_dir)}, dataDir);
    if (!r.Ok()) {
      // Nothing is known to have left: the base and the posted files stay,
      // and the next run runs the processor again without posting them again.
      console.Line(12, r.Describe(script));
      *error = r.Describe(script) + "; the message base and the posted export files are kept for the next run";
      console.BlankRow(kLastRow);
      return 1;
    }
  }
  // The posted files go before the base: a run stopped between the two then
  // finds nothing waiting for the processor, and deletes the base it left.
  if (EchoConfigYes(c.deleteExports)) {
    // Only the files posted go: an export written after they were listed waits for the next run.
    for (const ExportKind& kind : kKinds) {
      console.BlankRow(kStatusRow);
      console.Line(12, std::string("Deleting ") + kind.pattern);
      const std::string pattern = std::string(kind.pattern) + kPostedSuffix;
      for (const std::string& path : posted)
        if (WildcardMatch(pattern, std::filesystem::path(path).filename().string())) Delete(path, console);
    }
  } else {
    // Kept files take their own names again, to be posted again at the next run.
    for (const std::string& path : posted) {
      std::string why;
      if (!MoveWithoutReplacing(path, path.substr(0, path.size() - std::strlen(kPostedSuffix)), &why))
        console.Line(12, why);
    }
  }
  if (EchoConfigYes(c.deleteBase) && half_posted) {
    // The next run finds in the base which records of the half-posted file went in.
    console.Line(12, "Keeping the message base: an export file is half posted");
  } else if (EchoConfigYes(c.deleteBase) && msg_area) {
    // The tosser exports only numbers above its high-water mark: an area
    // emptied here would be numbered again from 2, and never exported.
    console.Line(12, "Keeping the *.msg area: the tosser's numbering must go on");
  } else if (EchoConfigYes(c.deleteBase)) {
    console.Line(12, "Deleting Temporary Message Base");
    for (const char* file : hudson::kAllFiles) {
      console.BlankRow(kStatusRow);
      Delete(Join(base_dir, file), console);
    }
  }
  console.BlankRow(kLastRow);
  return failed ? 1 : 0;
}

}  // namespace kx
