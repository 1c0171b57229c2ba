/*
 * Turns echomail messages into database records in two stages: free functions work out from the
 * message alone what it yields, then the Tosser checks that against the store, shows it and
 * gathers it into batches. PlanToss picks the "+" lines, SplitRecords groups them, and Toss packs
 * each group. The views handed along point into the message's text, which must therefore outlive
 * the plan and the split. Gathered records reach the files only through Commit; Toss calls it
 * itself when a store has enough pending entries, so a run must still commit at its end.
 */
#include "harvester/toss.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/freeform.h"
#include "common/record_identity.h"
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
  // One separator serves the whole text, and CR LF is tried first: cutting such text at CR would
  // leave an LF at the head of the next line and hide its "+".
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
    // The empty test must come first, since line[0] may not be read on an empty view. A bare "+"
    // passes and becomes an empty record line.
    if (line.empty() || line[0] == '\x01' || line[0] != '+') continue;
    plan.lines.push_back(line.substr(1));
  }
  // The record's flag is set by its first "+" line; none, no record.
  if (!plan.lines.empty()) plan.kind = kind;
  return plan;
}

MessageRecords SplitRecords(RecordKind kind, const std::vector<std::string_view>& lines) {
  MessageRecords out;
  // Without this return both branches below would make one empty record out of no lines.
  if (lines.empty() || kind == RecordKind::kNone) return out;
  if (kind == RecordKind::kFree) {
    size_t start = 0;
    bool seen_author = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].starts_with(kAuthorLead)) continue;
      if (seen_author && i > start) {
        out.records.emplace_back(lines.begin() + static_cast<ptrdiff_t>(start), lines.begin() + static_cast<ptrdiff_t>(i));
        start = i;
      }
      seen_author = true;
    }
    // No author line follows the last record to close it, so it is added here; without any author
    // line this is the whole message.
    out.records.emplace_back(lines.begin() + static_cast<ptrdiff_t>(start), lines.end());
    return out;
  }
  const size_t n = kSightingFields.size();
  const auto at = [&](size_t i) { return lines.begin() + static_cast<ptrdiff_t>(i); };
  out.records.emplace_back(at(0), at(std::min(n, lines.size())));
  size_t i = n;
  for (; i + n <= lines.size(); i += n) out.records.emplace_back(at(i), at(i + n));
  if (i < lines.size()) out.leftOver.assign(at(i), lines.end());
  return out;
}

SightingRecord SightingFromLines(const std::vector<std::string_view>& lines) {
  SightingRecord r;
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    const SightingField& f = kSightingFields[i];
    // Line i goes to entry i of kSightingFields, so the order of that table is the order of the
    // lines in a message.
    r.*f.member = FitField(i < lines.size() ? TrimRightView(lines[i]) : std::string_view(), f.width);
  }
  return r;
}

SightingRecord SightingFromLines(const std::vector<std::string>& lines) {
  return SightingFromLines(std::vector<std::string_view>(lines.begin(), lines.end()));
}

// Names, packet and offset stay out of the digest, so the same message met in another packet is
// still known. The "+" lines go in untrimmed: other padding makes another digest.
Digest MessageDigest(const PackedMessage& m, const TossPlan& plan) {
  Sha256 h;
  h.Update(TrimRightView(m.subject));
  h.Update("\r\n");
  for (std::string_view l : plan.lines) {
    h.Update("+");
    h.Update(l);
    h.Update("\r\n");
  }
  return h.Final();
}

Tosser::Tosser(BatchScreen& screen, const std::string& data_dir, AppliedStore* store)
    : screen_(screen),
      store_(store),
      fixed_(SightingBatch(data_dir + "/ufo.dat")),
      free_(data_dir + "/fufo.dat"),
      rejects_(data_dir + "/" + std::string(kRejectName)) {}

bool Tosser::Toss(const PackedMessage& m, std::string_view packet) {
  screen_.BlankRow(17);
  screen_.BlankRow(18);
  screen_.Put(17, 1, {{13, 0, "From: "}, {13, 0, m.fromName}});
  screen_.Put(18, 1, {{13, 0, "To: "}, {13, 0, m.toName}});
  TossPlan plan = PlanToss(m);
  // Raised before any return, so messages from strangers and those passed by count too.
  std::string count = BlankNumber(counters_.messages++);
  if (!plan.fromRecordName) {
    screen_.Put(15, 1, {{4, 0, "Processing Message #: "}, {12, 0, count}});
    return true;
  }
  screen_.Put(15, 1, {{10, 0, "Processing Message #: " + count}});
  if (plan.kind == RecordKind::kNone) return true;

  const bool free = plan.kind == RecordKind::kFree;
  Digest digest{};
  if (store_) {
    digest = MessageDigest(m, plan);
    if (store_->Contains(AppliedKind::kHarvestedMessage, digest)) {
      screen_.Put(19, 1, {{14, 0, "Message at " + DropControlBytes(packet) + " byte " + NumberText(m.offset) +
                                      " was tossed before: passed by"}});
      return true;
    }
  }
  // The message's records go into their batch in one piece: all, or none.
  MessageRecords split = SplitRecords(plan.kind, plan.lines);
  std::string records;
  // A record this board holds (by any road, or its own) is passed by; so is
  // the second of two equal records.
  std::vector<Digest> identities;
  for (const std::vector<std::string_view>& lines : split.records) {
    // The fixed record is packed before the store is asked, because its identity is taken from the
    // packed bytes that would be stored.
    std::string record = free ? std::string() : PackSighting(PrintableSighting(SightingFromLines(lines)));
    if (store_) {
      Digest id = free ? FreeFormIdentity(lines) : FixedRecordIdentity(record);
      // The identities of this message enter the store only after the batch has taken the records,
      // so its own earlier records must be looked up in the local list.
      if (store_->Contains(AppliedKind::kRecord, id) ||
          std::find(identities.begin(), identities.end(), id) != identities.end()) {
        screen_.Put(19, 1, {{14, 0, "A record of the message at " + DropControlBytes(packet) + " byte " +
                                        NumberText(m.offset) + " is held already: passed by"}});
        continue;
      }
      identities.push_back(id);
    }
    std::string shown = BlankNumber(free ? counters_.freeRecords++ : counters_.fixedRecords++);
    if (free) {
      screen_.Put(21, 1, {{9, 0, "Tossing Free Record #: " + shown}});
      // Body lines lose their controls, so none can pass for a record mark.
      records += {kFreeFormStart, '\r', '\n'};
      for (std::string_view l : lines) records += DropControlBytes(l) + "\r\n";
      records += {kFreeFormEnd, '\r', '\n'};
    } else {
      screen_.Put(22, 1, {{15, 0, "Tossing Fixed Record #: " + shown}});
      records += record;
    }
  }
  // The batch takes the records before the store learns of them; the other way round, a failure
  // here would leave records marked as held that were never gathered. Without a store, identities
  // is empty and the loop below never touches the null pointer.
  if (!(free ? free_ : fixed_).Take(std::move(records))) {
    ShowStoreError();
    return false;
  }
  // In the same change as the records themselves.
  for (const Digest& id : identities) store_->Add(AppliedKind::kRecord, id);
  bool noted = true;
  if (!split.leftOver.empty()) {
    std::string where = DropControlBytes(packet) + " byte " + NumberText(m.offset);
    std::string left = NumberText(static_cast<int64_t>(split.leftOver.size()));
    std::string entry = where + ": " + left + " lines left over\r\n";
    for (std::string_view l : split.leftOver) entry += "+" + DropControlBytes(l) + "\r\n";
    screen_.Problem(19, 1, {12, 0, left + " lines of the message at " + where + " make no whole record: kept in " +
                                    std::string(kRejectName)});
    noted = rejects_.Add(entry);
    if (!noted) ShowStoreError();
  }
  // The records are in the batch: the message counts as tossed, so that a
  // later run never tosses them again, even when its left-over lines were lost.
  if (store_) store_->Add(AppliedKind::kHarvestedMessage, digest);
  // A group is whole messages: a run stopped after it passes them by.
  if (store_ && store_->pending() >= kGroupEntries && !Commit()) return false;
  return noted;
}

void Tosser::ShowStoreError() {
  // errno is read before the calls below can change it, so this must be called straight after the
  // failing step.
  std::string why = strerror(errno);
  screen_.Problem(19, 1, {12, 0, std::string("Could not store the record: ") + why});
}

bool Tosser::Commit(AppliedStore* store) {
  if (store == nullptr) store = store_;
  std::string why;
  // kxharvest.rej is only made once a message needs it.
  std::vector<AppendBatch*> batches = {&fixed_, &free_};
  if (rejects_.size() > 0) batches.push_back(&rejects_);
  if (CommitBatches(batches, store, &why)) return true;
  (void)why;
  ShowStoreError();
  return false;
}

}  // namespace kx
