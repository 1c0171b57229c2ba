#include "door/queries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/files.h"
#include "common/text.h"
#include "door/download_listing.h"
#include "framework/clock.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"
#include "interbbs/exchange.h"
#include "interbbs/exchange_names.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

// Reply lines on one page.
constexpr int kReplyPageLines = 16;
// The run-time's "file not found" and "input past end of file".
constexpr int kFileNotFound = 53;
constexpr int kInputPastEnd = 62;

// Seconds since 1970 of a wall-clock time, read as UTC: a counter that lost
// its file starts again from it, and an hour's offset does no harm there.
std::time_t WallSeconds(const WallTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return timegm(&tm);
}

bool HasReplyExtension(const std::string& name) {
  return name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".UEP");
}

// A reply line without the control bytes another board may have put in it
// (escape sequences would reach the caller's terminal as commands).
std::string WithoutControls(const std::string& line) {
  std::string out;
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

}  // namespace

std::vector<std::string> ReplyFileNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (!HasReplyExtension(name)) continue;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

void ShowReply(Door& d, const std::string& name, const std::vector<std::string>& lines) {
  Session& s = d.s;
  ClearScreen(s, 0);
  int counter = 1;
  for (const std::string& line : lines) {
    PrintLine(d, WithoutControls(line), 14);
    if (++counter > kReplyPageLines) {
      PressEnter(s);
      ClearScreen(s, 0);
      counter = 1;
    }
  }
  PressEnter(s);
  d.screen.lineText = "[^D^]ownload or [^N^]ext: ";
  d.screen.lineColour = 8;
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  d.screen.answerMaxLength = 1;
  ReadAnswer(d);
  if (Answer(d) == "D") DownloadListing(d);
  if (unlink(name.c_str()) != 0 && errno != ENOENT) ThrowFileError(kReplyLocation);
}

namespace {

// Renames a reply that cannot be read to a free .BAD name beside it (never
// replacing a file) and records the failure for the error log.
void SetAsideBrokenReply(Session& s, const std::string& name) {
  s.con.lastErrorCode = kInputPastEnd;
  s.con.lastErrorLocation = kReplyLocation;
  std::string path = ResolvePath(name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  FreeNames names(dir);
  std::optional<std::string> aside = names.Take((dot == std::string::npos ? base : base.substr(0, dot)) + ".BAD");
  if (!aside) return;
  std::string target = dir + "/" + *aside;
  if (link(path.c_str(), target.c_str()) == 0) unlink(path.c_str());
}

}  // namespace

void CheckIncomingReplies(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  DrawBar(d);
  ShowHeading(d, "Checking Income Search & Queries For You...");
  NewLines(s, 3);
  // Names first: showing a reply deletes it, which must not disturb the listing.
  for (const std::string& name : ReplyFileNames()) {
    std::optional<std::string> bytes = ReadFileBytes(name);
    if (!bytes) {
      if (errno == ENOENT) continue;  // another node showed it and deleted it
      ThrowFileError(kReplyLocation);
    }
    std::optional<ReplyFile> reply = ParseReplyFile(*bytes);
    if (!reply) {
      // A broken reply came from the network: it is set aside for the sysop and
      // logged at exit, instead of ending start-up for every caller.
      SetAsideBrokenReply(s, name);
      continue;
    }
    if (ReplyIsForCaller(reply->caller, s.caller.userName)) ShowReply(d, name, reply->lines);
  }
}

void QueryOtherBoards(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  DrawBar(d);
  ShowHeading(d, "Search and Query Other Databases");
  NewLines(s, 3);
  if (!HasPhase(s, "PHASE2")) {
    PrintLine(d, "This BBS isn't part of an KESTRIX InterBBS Network.", 11);
    PressEnter(s);
    return;
  }
  PrintLine(d, "Gathering Information...", 4);
  MailConfigDoorResult config = ReadMailConfigDoorLines("mail.cfg");
  if (config.status == MailConfigStatus::kMissing) throw DoorError(kFileNotFound, kMailConfigLocation, "mail.cfg");
  if (config.status == MailConfigStatus::kShort) {
    throw DoorError(kInputPastEnd, kMailConfigLocation, "mail.cfg: fewer than five lines");
  }
  NewLines(s, 2);
  d.screen.lineColour = 11;
  for (const char* text : {"Here you will be able to enter a SEARCHWORD to search for a record on ",
                           "Another BBS Database. "}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 2);
  d.screen.lineText = "SEARCHWORD > ";
  d.screen.lineColour = 15;
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  d.screen.answerMaxLength = 40;
  ReadAnswer(d);
  // A prompt left alone sends no query.
  if (AnswerTimedOut(d) || s.con.inputText.empty()) return;

  const WallTime now = s.clock->Now();
  QueryFile q;
  q.zone = config.lines.zone;
  q.net = config.lines.net;
  q.node = config.lines.node;
  q.point = config.lines.point;
  q.from = Upper(s.caller.userName);
  q.date = DateText(now) + " at " + TimeText(now);
  q.subject = Answer(d);

  ClearScreen(s, 0);
  NewLines(s, 2);
  PrintLine(d, "Sending Query....", 12);
  NewLines(s, 1);
  d.screen.lineColour = 15;
  for (const std::string& text : {"|From :| " + q.from, "|To   :| " + q.to, "|Date :| " + q.date,
                                  "|Subject :| " + q.subject}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 1);
  // The name is the board's tag and its next counter value; a name taken here
  // all the same gives way to a free one, never replacing a file.
  ExchangeNamer namer({q.zone, q.net, q.node, q.point}, ".", [&now] { return WallSeconds(now); });
  FreeNames names(".");
  std::optional<std::string> name = CreateFreeFile(".", namer.Next(".UQU"), QueryFileText(q), names);
  if (!name) ThrowFileError(kQueryLocation);
  PrintLine(d, *name + " Sent.", 9);
  PressEnter(s);
}

}  // namespace kx
