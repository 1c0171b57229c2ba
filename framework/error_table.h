// The door's error numbers and the places (locations) that report them: one
// table for the error trap's texts, the sysop's standard-error line, and the
// error tables of docs/door.md and docs/sysop-guide.md (kx_error_docs writes them).
#pragma once

#include <span>
#include <string>

namespace kx {

// An error number, the text the banner shows, and what it means for the door.
struct ErrorNumber {
  int number;
  const char* text;
  const char* meaning;
};

// What a location concerns, which decides the door's exit code after an error
// there (framework/exit.h gives the codes).
enum class ErrorKind {
  kConfiguration,  // the door's configuration, the drop file, the sysop's lists
  kDataFile,       // the databases, queues, exports, journal and scratch files
  kCallerLine,     // the caller's line
  kUnexpected,     // none of these: memory, a broken invariant
};

// A location: the kind of what failed there, the file it concerns (a name, or a description with blanks when
// the file's name is only known at run time) and what failed there, as the
// sysop reads it after "cannot" and before the file ("read the drop file").
struct ErrorPlace {
  int location;
  ErrorKind kind;
  const char* file;
  const char* failure;
};

// Locations of the door. 10 to 70 in steps of 10 show the report on the
// local console only (the drop file could not be read).
inline constexpr int kUnexpectedLocation = 0;
inline constexpr int kConfigLocation = 5;
inline constexpr int kCallerLineLocation = 15;
inline constexpr int kCallinfoReadLocation = 20;
inline constexpr int kCallinfoWriteLocation = 21;
inline constexpr int kDoorSysReadLocation = 30;
inline constexpr int kDoorSysWriteLocation = 31;
inline constexpr int kDoor32SysReadLocation = 35;
inline constexpr int kDorinfoReadLocation = 40;
inline constexpr int kDorinfoWriteLocation = 41;
inline constexpr int kGtuserReadLocation = 45;
inline constexpr int kPcboardSysLocation = 50;
inline constexpr int kPcboardWriteLocation = 51;
inline constexpr int kUsersSysLocation = 55;
inline constexpr int kUsersSysWriteLocation = 56;
inline constexpr int kTribbsReadLocation = 73;
inline constexpr int kTribbsWriteLocation = 74;
inline constexpr int kUserinfoReadLocation = 75;
inline constexpr int kUserinfoWriteLocation = 76;
inline constexpr int kSfdoorsReadLocation = 120;
inline constexpr int kSfdoorsWriteLocation = 121;
inline constexpr int kEnterDatLocation = 1301;
inline constexpr int kEnterTmpLocation = 1302;
inline constexpr int kEnterFixLocation = 1303;
inline constexpr int kQuickScanLocation = 1401;
inline constexpr int kReadLocation = 1402;
inline constexpr int kGlobalSearchLocation = 1501;
inline constexpr int kPercentSearchLocation = 1502;
inline constexpr int kStatisticsLocation = 1503;
inline constexpr int kBrowseLocation = 1504;
inline constexpr int kListingLocation = 1601;
inline constexpr int kFreeFormQuestionnaireLocation = 1701;
inline constexpr int kFreeFormScratchLocation = 1702;
inline constexpr int kFreeFormDatLocation = 1703;
inline constexpr int kFreeFormTmpLocation = 1704;
inline constexpr int kFreeFormFreLocation = 1705;
inline constexpr int kFreeFormDownloadLocation = 1706;
inline constexpr int kFreeFormReadLocation = 1707;
inline constexpr int kJournalLocation = 1801;
inline constexpr int kDownloadControlLocation = 1901;
inline constexpr int kDownloadPairLocation = 1902;
inline constexpr int kMailConfigLocation = 11001;
inline constexpr int kReplyLocation = 11002;
inline constexpr int kQueryLocation = 11003;

// Every error number the banner names, in number order.
std::span<const ErrorNumber> ErrorNumbers();
// Every location, in location order.
std::span<const ErrorPlace> ErrorPlaces();
// The place of a location; nullptr when the table has none.
const ErrorPlace* FindErrorPlace(int location);
// The kind of a location; kUnexpected when the table has none.
ErrorKind ErrorKindAt(int location);
// True when an ErrorPlace's file is a file's name rather than a description.
bool IsFileName(const char* file);
// "cannot <failure> <file>": with the file given, else the place's own file
// name, else its description in brackets.
std::string FailureText(const ErrorPlace& place, const std::string& file);
// What a lost record means at a location where the record is already partly
// stored ("the sighting is in ufo.dat but not queued in ufo.tmp"); empty elsewhere.
std::string PartlyStoredNote(int location);

// The sysop's guide's two tables (numbers, then locations), Markdown.
std::string ErrorGuideTables();
// The door page's list of locations (docs/door.md), Markdown.
std::string ErrorLocationList();

}  // namespace kx
