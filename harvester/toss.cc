#include "harvester/toss.h"

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/freeform.h"
#include "common/text.h"

namespace kx {
namespace {

std::string_view TrimRightView(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string_view sep = text.find("\r\n") != std::string_view::npos ? "\r\n"
                         : text.find('\r') != std::string_view::npos ? "\r"
                                                                      : "";
  if (sep.empty()) return lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + sep.size();
  }
  return lines;
}

TossPlan PlanToss(const PackedMessage& m) {
  TossPlan plan;
  plan.fromRecordName = TrimRightView(m.fromName) == kRecordName;
  if (!plan.fromRecordName) return plan;
  bool both = TrimRightView(m.toName) == kRecordName;
  std::string_view subject = TrimRightView(m.subject);
  RecordKind kind = !both                 ? RecordKind::kNone
                    : subject == "FREE"  ? RecordKind::kFree
                    : subject == "FIXED" ? RecordKind::kFixed
                                         : RecordKind::kNone;
  if (kind == RecordKind::kNone) return plan;
  for (std::string_view line : TextLines(m.text)) {
    if (line.empty() || line[0] == '\x01' || line[0] != '+') continue;
    plan.lines.push_back(line.substr(1));
  }
  // The record's flag is set by its first "+" line; none, no record.
  if (!plan.lines.empty()) plan.kind = kind;
  return plan;
}

SightingRecord SightingFromLines(const std::vector<std::string_view>& lines) {
  SightingRecord r;
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    const SightingField& f = kSightingFields[i];
    r.*f.member = FitField(i < lines.size() ? TrimRightView(lines[i]) : std::string_view(), f.width);
  }
  return r;
}

SightingRecord SightingFromLines(const std::vector<std::string>& lines) {
  return SightingFromLines(std::vector<std::string_view>(lines.begin(), lines.end()));
}

Tosser::Tosser(BatchScreen& screen, const std::string& data_dir)
    : screen_(screen), fixed_(SightingBatch(data_dir + "/ufo.dat")), free_(data_dir + "/fufo.dat") {}

bool Tosser::Toss(const PackedMessage& m) {
  screen_.BlankRow(17);
  screen_.BlankRow(18);
  screen_.Put(17, 1, {{13, 0, "From: "}, {13, 0, m.fromName}});
  screen_.Put(18, 1, {{13, 0, "To: "}, {13, 0, m.toName}});
  TossPlan plan = PlanToss(m);
  std::string count = BlankNumber(counters_.messages++);
  if (!plan.fromRecordName) {
    screen_.Put(15, 1, {{4, 0, "Processing Message #: "}, {12, 0, count}});
    return true;
  }
  screen_.Put(15, 1, {{10, 0, "Processing Message #: " + count}});
  if (plan.kind == RecordKind::kNone) return true;

  bool free = plan.kind == RecordKind::kFree;
  std::string shown = BlankNumber(free ? counters_.freeRecords++ : counters_.fixedRecords++);
  if (free) {
    screen_.Put(21, 1, {{9, 0, "Tossing Free Record #: " + shown}});
  } else {
    screen_.Put(22, 1, {{15, 0, "Tossing Fixed Record #: " + shown}});
  }
  // Each record goes into its batch in one piece: whole, or not at all.
  bool ok;
  if (free) {
    // Body lines lose their controls, so none can pass for a record mark.
    std::string record{kFreeFormStart, '\r', '\n'};
    for (std::string_view l : plan.lines) record += DropControlBytes(l) + "\r\n";
    record += {kFreeFormEnd, '\r', '\n'};
    ok = free_.Add(record);
  } else {
    ok = fixed_.Add(PackSighting(PrintableSighting(SightingFromLines(plan.lines))));
  }
  if (!ok) ShowStoreError();
  return ok;
}

void Tosser::ShowStoreError() {
  std::string why = strerror(errno);
  screen_.Put(19, 1, {{12, 0, std::string("Could not store the record: ") + why}});
}

bool Tosser::Commit(AppliedStore* store) {
  std::string why;
  if (CommitBatches({&fixed_, &free_}, store, &why)) return true;
  (void)why;
  ShowStoreError();
  return false;
}

}  // namespace kx
