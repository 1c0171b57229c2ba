/*
 * Tracks how far an export file has got through posting by its name alone, and finds out after an
 * interrupted run which of its records the message base already holds. The number from
 * BaseHighestNumber goes into the name through PostingName, and it has to be read before the first
 * record is posted. A later run gets it back with ParsePostingName and hands it to RecordsInBase
 * as the lower bound of its search. MoveWithoutReplacing carries out the change of name. Nothing
 * is kept in memory between calls.
 */
#include "poster/posted_exports.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "poster/hudson_format.h"
#include "poster/hudson_reader.h"
#include "poster/msg_format.h"
#include "poster/msg_reader.h"

namespace kx {
namespace {

// The lines a record's message holds, as the writers put them in.
std::vector<std::string> PostedLines(const std::vector<std::string>& record) {
  // Comparing untrimmed lines would miss an indented one: "   +x" in the export is "+x" in the
  // base, and its record would be posted a second time.
  std::vector<std::string> out;
  out.reserve(record.size());
  for (const std::string& line : record) out.push_back(TrimLeft(line));
  return out;
}

// Counts the records, in order, whose lines are those of the next message of
// bodies (the messages this poster wrote above the number, in number order).
size_t LeadingMatches(const std::vector<std::vector<std::string>>& bodies,
                      const std::vector<std::vector<std::string>>& records) {
  // Both the count and the index of the record looked for next. A body that differs is passed
  // over: bodies A, X, B against records A, B, C give 2.
  size_t done = 0;
  for (const auto& body : bodies) {
    // Keeps records[done] in range once all records are found, and when there are none.
    if (done == records.size()) break;
    if (body == PostedLines(records[done])) ++done;
  }
  return done;
}

}  // namespace

std::string PostingName(const std::string& exportPath, int highest) {
  return exportPath + kPostingSuffix + NumberText(highest);
}

std::optional<std::pair<std::string, int>> ParsePostingName(const std::string& path) {
  // The last suffix counts, so whatever stands before it is kept whole as the export's name.
  size_t at = path.rfind(kPostingSuffix);
  if (at == std::string::npos) return std::nullopt;
  std::string digits = path.substr(at + std::strlen(kPostingSuffix));
  // std::stoi throws on an empty string or a number too large for int; one to five digits, at most
  // 99999, rule out both.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::make_pair(path.substr(0, at), std::stoi(digits));
}

std::optional<int> BaseHighestNumber(const std::string& baseDir, bool msgArea, std::string* error) {
  if (msgArea) {
    std::optional<int> highest = HighestMsgNumber(baseDir);
    if (!highest) *error = baseDir + ": " + std::strerror(errno);
    return highest;
  }
  std::string base = ResolvePath(baseDir);
  std::string info = ResolvePath((base.empty() || base.back() == '/' ? base : base + "/") + hudson::kInfoFile);
  if (!PlainFileExists(info)) return 0;
  auto bytes = ReadFileBytes(info, hudson::info::kSize);
  if (!bytes) {
    *error = info + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // A file too short to hold both bytes of the counter counts as a base without messages.
  if (bytes->size() < hudson::info::kHighest + 2) return 0;
  return LeI16(*bytes, hudson::info::kHighest);
}

std::optional<size_t> RecordsInBase(const std::string& baseDir, bool msgArea, int above, const std::string& subject,
                                    const std::vector<std::vector<std::string>>& records, std::string* error) {
  std::vector<std::vector<std::string>> bodies;
  if (msgArea) {
    // Nothing is sorted in this branch: the matching relies on ReadMsgArea giving the messages in
    // number order.
    auto area = ReadMsgArea(baseDir, error);
    if (!area) return std::nullopt;
    for (const MsgMessage& m : *area)
      if (m.number > above && (m.attribute & stored::kAttrLocal) && m.from == hudson::kDoorName && m.subject == subject)
        bodies.push_back(MsgMessageLines(m));
  } else {
    if (BaseHighestNumber(baseDir, false, error).value_or(0) <= above) return 0;
    auto base = ReadHudsonBase(baseDir, error);
    if (!base) return std::nullopt;
    // These point into base->headers, so base must outlive them and its headers must not change.
    std::vector<const HudsonHeader*> ours;
    // A header past the counter is a post a kill stopped before MSGINFO.BBS was written: not in the base.
    for (const HudsonHeader& h : base->headers)
      if (h.number > above && h.number <= base->info.highest && (h.msgAttr & hudson::header::kAttrLocal) && h.from.Text() == hudson::kDoorName &&
          h.subject.Text() == subject)
        ours.push_back(&h);
    // LeadingMatches needs the order of posting, which the numbers give whatever the order of the
    // headers.
    std::sort(ours.begin(), ours.end(), [](auto* a, auto* b) { return a->number < b->number; });
    for (const HudsonHeader* h : ours)
      if (auto lines = HudsonMessageLines(*base, *h)) bodies.push_back(std::move(*lines));
  }
  return LeadingMatches(bodies, records);
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A failed link leaves its own errno, so the EEXIST test below serves both ways of moving.
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a link never replaces either.
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return true;
      *error = from + ": " + std::strerror(errno);
      return false;
    }
  }
  if (errno != EEXIST) {
    *error = from + " to " + to + ": " + std::strerror(errno);
    return false;
  }
  // The order matters: from is unlinked only after its bytes were read and appended, so a failure
  // in either step leaves it in place. What to already held stays in front.
  auto bytes = ReadFileBytes(from);
  if (!bytes || !AppendFileBytes(to, *bytes) || unlink(from.c_str()) != 0) {
    *error = from + " onto " + to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kx
