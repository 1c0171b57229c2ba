/*
 * Formats the records of the sighting database into one text report, has it zipped and hands the
 * archive to a transfer script. Each record is unpacked, laid out as a CP437 box and collected in
 * memory until a large write is due, so the report is never held whole. Report and archive live in
 * a private directory, made once the caller agrees and removed when the dialogue returns or
 * throws. Prompts go through the door's screen fields, which must be set before the line is
 * printed or the answer read.
 */
#include "door/download_listing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/archiver.h"
#include "common/files.h"
#include "common/text.h"
#include "door/search.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"
#include "framework/transfer.h"

namespace kx {
namespace {

// CP437 frame characters of the report.
constexpr char kVert = '\xB3';
constexpr char kHoriz = '\xC4';
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
// Column of the right frame; every framed line is this wide.
constexpr size_t kFrameWidth = 79;
// The report is written once this much of it has been formatted.
constexpr size_t kWriteChunk = 256 * 1024;

constexpr const char* kCrLf = "\r\n";

// A framed line: text, blanks up to column 78, the frame in column 79. Text that
// already reaches column 79 ends its line, and the frame stands alone on the next.
void AppendFramed(std::string& out, const std::string& text) {
  out += text;
  // Text of 78 columns still fits: no blanks are added and the frame lands in column 79. At 79 the
  // padding count would wrap around, since the sizes are unsigned, so that case must stay in the
  // other branch.
  if (text.size() < kFrameWidth) {
    out.append(kFrameWidth - 1 - text.size(), ' ');
  } else {
    out += kCrLf;
    out.append(kFrameWidth - 1, ' ');
  }
  out += kVert;
  out += kCrLf;
}

// The label starts in column 4. A trimmed comment of 75 characters therefore ends in column 78 and
// keeps its frame, while one of 76 reaches column 79 and pushes the frame to the next line.
std::string Framed(const char* label) { return std::string(" ") + kVert + " " + label; }

// The private working directory of one download, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "kxdl.XXXXXX";
    // mkdtemp replaces the X's in place, so the name must be a writable array. When this throws,
    // the destructor does not run, and there is no directory to remove.
    if (mkdtemp(name) == nullptr) ThrowFileError(kListingLocation);
    name_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters because this also
    // runs while a DoorError unwinds the stack.
    std::filesystem::remove_all(name_, ec);
  }
  // A copy would remove the directory while the other object still used it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The directory, relative to the data directory.
  const std::string& name() const { return name_; }
  std::string File(const char* file) const { return name_ + "/" + file; }

 private:
  std::string name_;
};

}  // namespace

std::string ListingBlock(const SightingRecord& r) {
  std::string out;
  out.reserve(18 * (kFrameWidth + 2));
  // The tab over the frame: its top, its sloping sides, then the frame's top
  // edge running through the tab's foot.
  out += std::string(7, ' ') + std::string(16, '_') + kCrLf;
  // The tab widens by one column on each side per row: underscores in columns 8 to 23, sides in 7
  // and 24, then in 6 and 25 on the frame's top edge.
  out += std::string(6, ' ') + "/" + std::string(16, ' ') + "\\" + kCrLf;
  std::string top = std::string(" ") + kTopLeft + std::string(3, kHoriz) + "/ Sightings List   \\";
  // The tab's foot ends in column 25, so 53 line characters fill columns 26 to 78 and the corner
  // takes 79.
  top.append(kFrameWidth - 1 - top.size(), kHoriz);
  out += top + kTopRight + kCrLf;
  AppendFramed(out, std::string(" ") + kVert + "     " + std::string(15, '_'));
  AppendFramed(out, std::string(" ") + kVert);
  const std::pair<const char*, const std::string*> fields[] = {
      {"UFO Shape: ", &r.shape},
      {"Date Sighted: ", &r.dateSighted},
      {"City/County : ", &r.cityCounty},
      {"State : ", &r.state},
      {"Time : ", &r.timeSighted},
      {"Hynek Classification : ", &r.hynekClass},
      {"Witnesses : ", &r.witnesses},
      {"Sound : ", &r.sound},
      {"Duration : ", &r.duration},
  };
  for (const auto& [label, value] : fields) AppendFramed(out, Framed(label) + TrimRight(*value));
  AppendFramed(out, Framed("Comments : "));
  AppendFramed(out, Framed("") + TrimRight(r.comments));
  out += std::string(" ") + kBottomLeft + std::string(kFrameWidth - 3, kHoriz) + kBottomRight + kCrLf;
  return out;
}

bool WriteListingReport(const std::string& database, const std::string& report,
                        const std::function<void(int64_t)>& progress) {
  int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return false;
  std::string pending;
  // The buffer passes the chunk size by at most one block, which the extra 2048 bytes cover. A
  // 17-line block is 1266 bytes, so the first write comes after record 208.
  pending.reserve(kWriteChunk + 2048);
  bool ok = true;
  bool read_ok = ForEachSighting(database, [&](int64_t n, std::string_view bytes) {
    pending += ListingBlock(UnpackSighting(bytes));
    if (pending.size() >= kWriteChunk) {
      // ok marks a failed write apart from a failed read. Returning false ends the scan, as later
      // records could not be stored either.
      if (!WriteAllFd(fd, pending)) {
        ok = false;
        return false;
      }
      pending.clear();
    }
    if (progress) progress(n);
    return true;
  });
  int saved = errno;
  // Writes the remainder, less than one chunk. It is skipped after an earlier failure, so that
  // errno still tells of that failure.
  if (ok && read_ok) ok = WriteAllFd(fd, pending);
  if (!ok || !read_ok) saved = errno;
  // A failed close counts only when nothing failed before it, and then its own errno stands.
  // Otherwise the saved errno is put back, because close may have changed it.
  if (close(fd) != 0 && ok && read_ok) return false;
  errno = saved;
  return ok && read_ok;
}

void DownloadListing(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  PrintLine(d, "*-- Download Database Sightings", 14);
  NewLines(s, 2);
  for (const char* text : {" You will now be able to download the ENTIRE sighting listing that ",
                           " are currently stored.  The listing will be formatted into an attractive",
                           " listing.  DEPENDING ON THE SIZE OF THE DATABASE, IT WILL TAKE A ",
                           " FEW MINUTES TO GENERATE THE REPORT AND ZIP IT UP.  After formatting",
                           " the list will be compressed by using PKZIP.  You will need the file ",
                           " PKUNZIP.EXE to decompress it.  "})
    PrintLine(d, text, 2);
  NewLines(s, 1);
  d.screen.lineText = " Download the Database : [^Y^]es or [^N^]o ";
  d.screen.lineColour = 3;
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  d.screen.answerMaxLength = 1;
  ReadAnswer(d);
  // Only N turns back; any other answer starts the report.
  if (Answer(d) == "N") return;

  ClearScreen(s, 0);
  PrintLine(d, " Please wait... Formatting Database Listing To File: ", 12);
  NewLines(s, 1);
  PrintLine(d, " " + std::string(75, '_') + " ", 8);

  // Made after the question, so a refusal leaves the disk untouched. It must stay in scope until
  // the transfer has been run, because its destructor deletes the archive.
  ScratchDir work;
  const std::string report = work.File(kListingReportName);
  bool written = WriteListingReport(kSightingDatabase, report, [&](int64_t n) {
    // The label fills columns 1 to 19 of row 15 and the number starts in column 23, so each record
    // overwrites the count of the one before.
    DisplayText(s, " Processing File # ", 11, 0, 0, 0, 15, 1, 0, 0, 0, 1);
    DisplayText(s, BlankNumber(n), 12, 0, 0, 0, 15, 23, 0, 0, 0, 1);
  });
  if (!written) ThrowFileError(kListingLocation);

  NewLines(s, 1);
  ClearScreen(s, 0);
  PrintLine(d, " List Formatting Complete.  Now Compressing Listing With PKZIP... ", 14);
  NewLines(s, 1);
  if (s.local) s.local->Present();
  ArchiveJob job{kListingArchiveName, {kListingReportName}, work.name()};
  ArchiveResult zipped = ArchiverTable::Load().Run("PKZIP", job, work.name());
  // A failed archiver is no DoorError: the sysop gets the reason, the caller a plain notice, and
  // the return removes the report.
  if (!zipped.ok) {
    TellSysop(s, "Listing not compressed: " + zipped.message);
    NewLines(s, 1);
    PrintLine(d, " Sorry, the listing could not be compressed, so there is nothing to download. ", 12);
    PressEnter(s);
    return;
  }

  ClearScreen(s, 0);
  PrintLine(d, " Listing Compressed and Awaiting Download. Select Protocols Below: ", 12);
  PrintLine(d, " " + std::string(75, '_'), 8);
  NewLines(s, 1);
  for (const char* text : {" [Z] Zmodem", " [X] Xmodem", " [Y] Ymodem and Ymodem G "}) PrintLine(d, text, 3);
  NewLines(s, 1);
  d.screen.lineText = " Selection.... ";
  d.screen.lineColour = 11;
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  d.screen.answerMaxLength = 1;
  ReadAnswer(d);
  const std::string choice = Answer(d);
  SendByProtocol(d, choice, work.File(kListingArchiveName));

  ClearScreen(s, 0);
  PrintLine(d, " Download complete...", 15);
}

void SendByProtocol(Door& d, const std::string& choice, const std::string& path) {
  struct Protocol {
    const char* key;
    const char* message;
    const char* script;
  };
  static constexpr Protocol kProtocols[] = {
      {"Z", " Zmodem Download Beginning", "zdown"},
      {"X", " Begin Xmodem Download of DATA.ZIP NOW!", "xdown"},
      {"Y", " Begin Ymodem Download of DATA.ZIP NOW!", "ydown"},
  };
  for (const Protocol& p : kProtocols) {
    // The keys are upper case and the whole answer must match one of them.
    if (choice != p.key) continue;
    PrintLine(d, p.message, 12);
    RunTransfer(d.s, p.script, path);
  }
}

}  // namespace kx
