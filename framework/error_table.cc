/*
 * Keeps the fixed tables of error numbers and failing places and turns them into wording. Lookups
 * by location serve the sysop's report line and give the error kind, from which the exit code
 * follows; the two generators at the end turn the same rows into the Markdown that kx_error_docs
 * puts into the docs. FailureText is the shared step, so report and docs word a failure alike.
 */
#include "framework/error_table.h"

#include <algorithm>
#include <cstring>

#include "framework/exit.h"

namespace kx {
namespace {

// Rows appear in the guide in this order, and text and meaning are copied into Markdown cells
// unescaped, so neither may hold a vertical bar.
constexpr ErrorNumber kNumbers[] = {
    {5, "Illegal Function Call", "an argument out of range, or an unexpected failure"},
    {6, "Overflow", "a number too large for its field"},
    {7, "Out of Memory", "no memory left"},
    {9, "Subscript out of range", "an index outside a table"},
    {10, "Duplicate Definition", "a table set up twice"},
    {11, "Division by Zero", "a division by zero"},
    {13, "Type Mismatch", "a value of the wrong kind"},
    {14, "Out of String Space", "no memory left for text"},
    {24, "Device Timeout", "a device that did not answer"},
    {52, "Bad File Number", "an unknown or closed file handle"},
    {53, "File not found", "a file that does not exist or cannot be opened"},
    {54, "Bad File Mode", "an operation the file's open mode does not allow"},
    {55, "File already OPEN", "a file opened twice"},
    {57, "Device I/O Error", "a read or write failure"},
    {58, "File Already Exists", "a file name that already exists"},
    {61, "Disk Full", "a full disk, a full quota or a file size limit"},
    {62, "Input Past End", "a file shorter than it must be"},
    {63, "Bad record number", "a record number of 0 or below"},
    {64, "Bad file name", "an invalid file name"},
    {68, "Device unavailable", "a device (the caller's line) that cannot be used"},
    {70, "Permission denied", "a file the door's user may not open"},
    {75, "Path/File access error", "a read-only drop file, or one that is not a plain file or too large"},
    {76, "Path not found", "a directory that does not exist"},
};

// The last field finishes a sentence that starts with "cannot". A phrase ending in to, from or in
// needs a plain file name after it, as in "cannot save the sighting to ufo.dat"; a description
// with blanks would land in brackets and break the sentence. Locations must be unique, because a
// lookup stops at the first match. A changed row changes the generated docs, so kx_error_docs
// --check reports them until --write is run.
constexpr ErrorPlace kPlaces[] = {
    {kUnexpectedLocation, ErrorKind::kUnexpected, "", "go on: an unexpected failure"},
    {kConfigLocation, ErrorKind::kConfiguration, "its path on the command line", "read the door's configuration file"},
    {kCallerLineLocation, ErrorKind::kCallerLine, "the line the drop file names", "open the caller's line"},
    {kCallinfoReadLocation, ErrorKind::kConfiguration, "CALLINFO.BBS", "read the drop file"},
    {kCallinfoWriteLocation, ErrorKind::kConfiguration, "CALLINFO.BBS", "write back the drop file"},
    {kDoorSysReadLocation, ErrorKind::kConfiguration, "DOOR.SYS", "read the drop file"},
    {kDoorSysWriteLocation, ErrorKind::kConfiguration, "DOOR.SYS", "write back the drop file"},
    {kDoor32SysReadLocation, ErrorKind::kConfiguration, "DOOR32.SYS", "read the drop file"},
    {kDorinfoReadLocation, ErrorKind::kConfiguration, "DORINFOx.DEF", "read the drop file"},
    {kDorinfoWriteLocation, ErrorKind::kConfiguration, "DORINFOx.DEF", "write back the drop file"},
    {kGtuserReadLocation, ErrorKind::kConfiguration, "GTUSER.BBS", "read the drop file"},
    {kPcboardSysLocation, ErrorKind::kConfiguration, "PCBOARD.SYS, PCBOARD.DAT or the user file", "read the PCBoard file"},
    {kPcboardWriteLocation, ErrorKind::kConfiguration, "PCBOARD.SYS, the user file or the caller log", "write back the PCBoard file"},
    {kUsersSysLocation, ErrorKind::kConfiguration, "USERS.SYS, PCBOARD.SYS, PCBOARD.DAT or the user file", "read the PCBoard file"},
    {kUsersSysWriteLocation, ErrorKind::kConfiguration, "USERS.SYS, PCBOARD.SYS, the user file or the caller log", "write back the PCBoard file"},
    {kTribbsReadLocation, ErrorKind::kConfiguration, "TRIBBS.SYS", "read the drop file"},
    {kTribbsWriteLocation, ErrorKind::kConfiguration, "TRIBBS.SYS", "write back the drop file"},
    {kUserinfoReadLocation, ErrorKind::kConfiguration, "USERINFO.DAT", "read the drop file"},
    {kUserinfoWriteLocation, ErrorKind::kConfiguration, "USERINFO.DAT", "write back the drop file"},
    {kSfdoorsReadLocation, ErrorKind::kConfiguration, "SFDOORS.DAT", "read the drop file"},
    {kSfdoorsWriteLocation, ErrorKind::kConfiguration, "SFDOORS.DAT", "write back the drop file"},
    {kEnterDatLocation, ErrorKind::kDataFile, "ufo.dat", "save the sighting to"},
    {kEnterTmpLocation, ErrorKind::kDataFile, "ufo.tmp", "queue the sighting for the relay in"},
    {kEnterFixLocation, ErrorKind::kDataFile, "the .FIX export", "write the sighting's echomail export"},
    {kQuickScanLocation, ErrorKind::kDataFile, "ufo.dat", "read the sightings for QuickScan from"},
    {kReadLocation, ErrorKind::kDataFile, "ufo.dat", "read the sightings from"},
    {kGlobalSearchLocation, ErrorKind::kDataFile, "ufo.dat", "search the sightings in"},
    {kPercentSearchLocation, ErrorKind::kDataFile, "ufo.dat", "count the sightings for the percentage in"},
    {kStatisticsLocation, ErrorKind::kDataFile, "ufo.dat", "chart the sightings in"},
    {kBrowseLocation, ErrorKind::kDataFile, "ufo.dat", "browse the sightings in"},
    {kListingLocation, ErrorKind::kDataFile, "DATA.ZIP", "build the listing download"},
    {kFreeFormQuestionnaireLocation, ErrorKind::kConfiguration, "ufo.que", "read the free-form questions from"},
    {kFreeFormScratchLocation, ErrorKind::kDataFile, "N.$$$", "write the free-form answers to the node's scratch file"},
    {kFreeFormDatLocation, ErrorKind::kDataFile, "fufo.dat", "save the free-form record to"},
    {kFreeFormTmpLocation, ErrorKind::kDataFile, "fufo.tmp", "queue the free-form record for the relay in"},
    {kFreeFormFreLocation, ErrorKind::kDataFile, "the .FRE export", "write the free-form echomail export"},
    {kFreeFormDownloadLocation, ErrorKind::kDataFile, "HHSSYYYY.DWN", "write the free-form record's download"},
    {kFreeFormReadLocation, ErrorKind::kDataFile, "fufo.dat", "read the free-form records from"},
    {kJournalLocation, ErrorKind::kDataFile, "ufo.jnl", "read the journal"},
    {kDownloadControlLocation, ErrorKind::kConfiguration, "download.ctl", "read the download list"},
    {kDownloadPairLocation, ErrorKind::kConfiguration, "download.ctl", "read a file's path line from the download list"},
    {kMailConfigLocation, ErrorKind::kConfiguration, "MAIL.CFG", "read the InterBBS configuration"},
    {kReplyLocation, ErrorKind::kDataFile, "*.UEP", "read or delete the reply"},
    {kQueryLocation, ErrorKind::kDataFile, "*.UQU", "write the query"},
};

}  // namespace

std::span<const ErrorNumber> ErrorNumbers() { return kNumbers; }

std::span<const ErrorPlace> ErrorPlaces() { return kPlaces; }

// Gives a pointer into the constant table, valid for the whole run, or nullptr for a location
// without a row; test it before use, as ErrorReportLine does.
const ErrorPlace* FindErrorPlace(int location) {
  auto it = std::find_if(std::begin(kPlaces), std::end(kPlaces),
                         [&](const ErrorPlace& p) { return p.location == location; });
  return it == std::end(kPlaces) ? nullptr : &*it;
}

// A location without a row counts as unexpected, so there is a kind for every number.
ErrorKind ErrorKindAt(int location) {
  const ErrorPlace* place = FindErrorPlace(location);
  return place ? place->kind : ErrorKind::kUnexpected;
}

// Covers the steps that come after the main record's save: when one of them fails, the record is
// already in ufo.dat or fufo.dat. A failure of the save itself, as at kEnterDatLocation, gives an
// empty string, meaning there is nothing to add.
std::string PartlyStoredNote(int location) {
  switch (location) {
    case kEnterTmpLocation: return "the sighting is in ufo.dat but not queued in ufo.tmp";
    case kEnterFixLocation: return "the sighting is in ufo.dat but has no echomail export";
    case kFreeFormTmpLocation: return "the record is in fufo.dat but not queued in fufo.tmp";
    case kFreeFormFreLocation: return "the record is in fufo.dat but has no echomail export";
    default: return "";
  }
}

// Tells a name from a description by its blanks: "ufo.dat" passes, "the .FIX export" does not, and
// neither does an empty text. The pointer must not be null.
bool IsFileName(const char* file) { return *file && !std::strchr(file, ' '); }

std::string FailureText(const ErrorPlace& place, const std::string& file) {
  std::string out = std::string("cannot ") + place.failure;
  // A file given by the caller wins over the row's own and is added as it is, even with blanks in
  // it.
  if (!file.empty()) return out + " " + file;
  if (IsFileName(place.file)) return out + " " + place.file;
  // A description goes in brackets: "cannot open the caller's line (the line the drop file
  // names)".
  if (*place.file) return out + " (" + place.file + ")";
  return out;
}

std::string ErrorGuideTables() {
  std::string out = "| number | banner text | meaning |\n|---|---|---|\n";
  for (const ErrorNumber& n : kNumbers)
    out += "| " + std::to_string(n.number) + " | " + n.text + " | " + n.meaning + " |\n";
  // The leading line end leaves a blank line between the tables; without it Markdown would read
  // the second heading as another row of the first.
  out += "\n| location | what failed | exit code |\n|---|---|---|\n";
  // With no file given, FailureText falls back to the row's own name or description. The exit code
  // is worked out from the kind, so the docs follow ErrorExitCode.
  for (const ErrorPlace& p : kPlaces)
    out += "| " + std::to_string(p.location) + " | " + FailureText(p, "") + " | " +
           std::to_string(ErrorExitCode(p.kind)) + " |\n";
  return out;
}

// Each row ends with a line end, the last included, so the end marker in the docs stays on a line
// of its own. kx_error_docs compares bytes, so even a changed blank here counts as a difference.
// The row for 1503 begins "- 1503: cannot chart the sightings in ufo.dat".
std::string ErrorLocationList() {
  std::string out;
  for (const ErrorPlace& p : kPlaces)
    out += "- " + std::to_string(p.location) + ": " + FailureText(p, "") + " (exit " +
           std::to_string(ErrorExitCode(p.kind)) + ")\n";
  return out;
}

}  // namespace kx
