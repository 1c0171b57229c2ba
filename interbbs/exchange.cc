#include "interbbs/exchange.h"

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr const char* kCrLf = "\r\n";
// Reply files are small; anything larger is read only this far.
constexpr size_t kMaxExchangeBytes = 4u << 20;

// A line of a fixed-record reply: its label and the field it holds.
struct ReplyField {
  const char* label;
  std::string SightingRecord::*member;
  size_t width;
};

// Lines 5-13 and 15 of a fixed-record reply, in file order (line 14 is "Comments:").
constexpr ReplyField kReplyFields[] = {
    {"Shape: ", &SightingRecord::shape, 25},
    {"Date : ", &SightingRecord::dateSighted, 10},
    {"Time : ", &SightingRecord::timeSighted, 10},
    {"City : ", &SightingRecord::cityCounty, 25},
    {"State: ", &SightingRecord::state, 10},
    {"Hynek Classification: ", &SightingRecord::hynekClass, 5},
    {"Witnesses: ", &SightingRecord::witnesses, 15},
    {"Sound: ", &SightingRecord::sound, 15},
    {"Duration: ", &SightingRecord::duration, 15},
};
constexpr const char* kCommentsLabel = "Comments:";
constexpr size_t kCommentsWidth = 77;

std::string AfterPrefix(const std::string& line, std::string_view prefix) {
  if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  return line;
}

bool StartsWith(const std::string& line, std::string_view prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

std::string ReplyHeader(std::string_view board, std::string_view madeAt, std::string_view caller) {
  std::string out;
  out += kReplyFromPrefix;
  out += board;
  out += kCrLf;
  out += kReplyDatePrefix;
  out += madeAt;
  out += kCrLf;
  out += caller;
  out += kCrLf;
  out += std::string(kReplyRuleWidth, '-');
  out += kCrLf;
  return out;
}

// The fields of a fixed-record reply from its lines 5-15; false when a label
// is not where it belongs.
bool ParseFixedFields(const std::vector<std::string>& lines, SightingRecord& r) {
  constexpr size_t kFirst = 4;
  constexpr size_t kFields = sizeof(kReplyFields) / sizeof(kReplyFields[0]);
  if (lines.size() < kFirst + kFields + 2) return false;
  for (size_t i = 0; i < kFields; ++i) {
    const ReplyField& f = kReplyFields[i];
    const std::string& line = lines[kFirst + i];
    // Labels must match exactly, their trailing blank included. A mismatch leaves the earlier
    // fields already set in r, so r counts only when the result is true.
    if (!StartsWith(line, f.label)) return false;
    r.*f.member = FitField(std::string_view(line).substr(std::string_view(f.label).size()), f.width);
  }
  if (TrimRight(lines[kFirst + kFields]) != kCommentsLabel) return false;
  r.comments = FitField(lines[kFirst + kFields + 1], kCommentsWidth);
  return true;
}

}  // namespace

MailConfigDoorResult ReadMailConfigDoorLines(std::string_view path) {
  MailConfigDoorResult result;
  auto lines = ReadTextLines(path, 5);
  // The status is still kMissing, its default.
  if (!lines) return result;
  if (lines->size() < 5) {
    result.status = MailConfigStatus::kShort;
    return result;
  }
  result.status = MailConfigStatus::kRead;
  // Filled by position, so the order must follow the members of MailConfigDoorLines: line1, zone,
  // net, node, point.
  result.lines = {(*lines)[0], (*lines)[1], (*lines)[2], (*lines)[3], (*lines)[4]};
  return result;
}

std::string QueryFileText(const QueryFile& q) {
  std::string out;
  for (const std::string* line : {&q.zone, &q.net, &q.node, &q.point, &q.from, &q.to, &q.date, &q.subject}) {
    out += *line;
    out += kCrLf;
  }
  return out;
}

std::optional<QueryFile> ParseQueryFile(std::string_view bytes) {
  std::vector<std::string> lines = SplitLines(bytes);
  if (lines.size() < 8) return std::nullopt;
  QueryFile q;
  q.zone = lines[0];
  q.net = lines[1];
  q.node = lines[2];
  q.point = lines[3];
  q.from = lines[4];
  q.to = lines[5];
  q.date = lines[6];
  q.subject = lines[7];
  return q;
}

std::string FixedReplyText(std::string_view board, std::string_view madeAt, std::string_view caller,
                           const SightingRecord& r) {
  std::string out = ReplyHeader(board, madeAt, caller);
  for (const ReplyField& f : kReplyFields) {
    out += f.label;
    out += FitField(r.*f.member, f.width);
    out += kCrLf;
  }
  out += kCommentsLabel;
  out += kCrLf;
  out += FitField(r.comments, kCommentsWidth);
  out += kCrLf;
  return out;
}

std::string FreeFormReplyText(std::string_view board, std::string_view madeAt, std::string_view caller,
                              const std::vector<std::string>& recordLines) {
  std::string out = ReplyHeader(board, madeAt, caller);
  // The first of these lines must begin with byte 1, or ParseReplyFile will not take the result as
  // free-form.
  for (const std::string& line : recordLines) {
    out += line;
    out += kCrLf;
  }
  return out;
}

std::optional<ReplyFile> ParseReplyFile(std::string_view bytes) {
  // The cut can fall inside a line, so the last line kept may be partial.
  if (bytes.size() > kMaxExchangeBytes) bytes = bytes.substr(0, kMaxExchangeBytes);
  ReplyFile reply;
  reply.lines = SplitLines(bytes);
  if (reply.lines.size() < 3) return std::nullopt;
  reply.board = AfterPrefix(reply.lines[0], kReplyFromPrefix);
  reply.madeAt = AfterPrefix(reply.lines[1], kReplyDatePrefix);
  reply.caller = reply.lines[2];
  if (reply.lines.size() > 4 && !reply.lines[4].empty() && reply.lines[4][0] == '\x01') {
    reply.kind = ReplyKind::kFreeForm;
    for (size_t i = 4; i < reply.lines.size(); ++i) {
      reply.record.push_back(reply.lines[i]);
      // The end line is kept in the record; without one, the record runs to the last line read.
      if (!reply.lines[i].empty() && reply.lines[i][0] == '\x02') break;
    }
  } else if (ParseFixedFields(reply.lines, reply.sighting)) {
    reply.kind = ReplyKind::kFixed;
  }
  return reply;
}

bool ReplyIsForCaller(std::string_view line3, std::string_view userName) {
  // "Pat Doe " matches "PAT DOE", but a leading blank on one side only makes them differ.
  return Upper(TrimRight(line3)) == Upper(TrimRight(userName));
}

}  // namespace kx
