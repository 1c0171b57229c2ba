// The InterBBS exchange files as the door writes and reads them, shared with
// the batch programs: the door's view of MAIL.CFG (lines 1-5), the query file
// (.UQU) and the reply file (.UEP) in its fixed-record and free-form layouts.
// Their names come from exchange_names.h.
//
// Every file is CP437 text with CR LF line ends; readers take any line end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sighting.h"

namespace kx {

// MAIL.CFG lines 1-5 as the door reads them: whole lines, unchanged (blanks
// and commas included). Line 1 is free text nobody uses.
struct MailConfigDoorLines {
  std::string line1;
  std::string zone, net, node, point;  // lines 2-5: this board's address
};

// How reading MAIL.CFG went.
enum class MailConfigStatus { kRead, kMissing, kShort };

// MAIL.CFG lines 1-5 and how reading went.
struct MailConfigDoorResult {
  MailConfigStatus status = MailConfigStatus::kMissing;
  MailConfigDoorLines lines;  // filled when status is kRead
};

// Reads lines 1-5 of the file (found without regard to case). kMissing when it
// cannot be opened, kShort when it ends before line 5.
MailConfigDoorResult ReadMailConfigDoorLines(std::string_view path);

// One search request: the eight lines of a .UQU file.
struct QueryFile {
  std::string zone, net, node, point;  // lines 1-4: the asking board, as in its MAIL.CFG
  std::string from;                    // line 5: the asking caller's name, upper case
  std::string to = "Kestrix Network";  // line 6
  std::string date;                    // line 7: "mm-dd-yyyy at hh:mm:ss"
  std::string subject;                 // line 8: the search word, upper case, at most 40 characters
  bool operator==(const QueryFile&) const = default;
};

// The file's bytes: the eight lines as given, each ended with CR LF.
std::string QueryFileText(const QueryFile& q);
// A query from a file's bytes; nullopt when it has fewer than eight lines.
// Lines past the eighth are ignored.
std::optional<QueryFile> ParseQueryFile(std::string_view bytes);

// The two layouts of a reply file.
enum class ReplyKind {
  kFixed,     // one fixed-form record, lines 5-15 labelled fields
  kFreeForm,  // one free-form record, its start line to its end line
  kOther,     // the three header lines and anything else
};

// Line 1 of a reply starts with this, followed by the answering board's address.
inline constexpr const char* kReplyFromPrefix = "From : KESTRIX Query @ ";
// Line 2 starts with this, followed by "mm-dd-yyyy at hh:mm:ss".
inline constexpr const char* kReplyDatePrefix = "Date : ";
// Line 4 is this many hyphens.
inline constexpr size_t kReplyRuleWidth = 75;

// One reply as read.
struct ReplyFile {
  std::vector<std::string> lines;  // every line of the file, as read
  std::string board;               // line 1 after kReplyFromPrefix (the whole line without it)
  std::string madeAt;              // line 2 after kReplyDatePrefix (the whole line without it)
  std::string caller;              // line 3: the asking caller's name
  ReplyKind kind = ReplyKind::kOther;
  SightingRecord sighting;           // kFixed: the fields, each fitted to its width
  std::vector<std::string> record;   // kFreeForm: start line to end line, both included
};

// A fixed-record reply: the header, then the record's fields at full width.
// board is the answering board's address in display form; madeAt the date and
// time the reply was made ("mm-dd-yyyy at hh:mm:ss").
std::string FixedReplyText(std::string_view board, std::string_view madeAt, std::string_view caller,
                           const SightingRecord& r);
// A free-form reply: the header, then the record's lines as given (start line
// to end line).
std::string FreeFormReplyText(std::string_view board, std::string_view madeAt, std::string_view caller,
                              const std::vector<std::string>& recordLines);
// A reply from a file's bytes; nullopt when it has fewer than three lines.
std::optional<ReplyFile> ParseReplyFile(std::string_view bytes);

// True when a reply's line 3 names the caller: both upper-cased, trailing
// blanks dropped, then equal.
bool ReplyIsForCaller(std::string_view line3, std::string_view userName);

}  // namespace kx
