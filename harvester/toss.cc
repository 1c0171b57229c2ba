#include "harvester/toss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads back `size` bytes from offset 0; false when fewer can be read.
bool PReadAll(int fd, std::string* out, size_t size) {
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, out->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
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

SightingRecord SightingFromLines(const std::vector<std::string>& lines) {
  SightingRecord r;
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    const SightingField& f = kSightingFields[i];
    r.*f.member = FitField(i < lines.size() ? TrimRight(lines[i]) : std::string(), f.width);
  }
  return r;
}

Tosser::Tosser(BatchScreen& screen, std::string data_dir, std::string work_dir)
    : screen_(screen),
      data_dir_(std::move(data_dir)),
      work_dir_(std::move(work_dir)),
      fixed_(SightingBatch(data_dir_ + "/ufo.dat")),
      free_(data_dir_ + "/fufo.dat") {}

Tosser::~Tosser() {
  for (auto [fd, name] : {std::pair{fixFd_, kFixTempName}, std::pair{freeFd_, kFreeTempName}}) {
    if (fd < 0) continue;
    close(fd);
    unlink((work_dir_ + "/" + name).c_str());
  }
}

bool Tosser::Stage(RecordKind kind, const std::vector<std::string_view>& lines, std::vector<std::string>* back) {
  int& fd = kind == RecordKind::kFree ? freeFd_ : fixFd_;
  if (fd < 0) {
    std::string path = work_dir_ + "/" + (kind == RecordKind::kFree ? kFreeTempName : kFixTempName);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
  }
  bytes_.clear();
  for (std::string_view l : lines) {
    bytes_.append(l);
    bytes_.append("\r\n");
  }
  // Emptied first: the file holds this message's lines and nothing else.
  if (ftruncate(fd, 0) != 0 || !PWriteAllFd(fd, bytes_, 0) || !PReadAll(fd, &back_, bytes_.size())) return false;
  // Read back at CR LF only, as written, so a CR inside a line stays there.
  back->clear();
  size_t at = 0;
  for (size_t end; (end = back_.find("\r\n", at)) != std::string::npos; at = end + 2) {
    back->emplace_back(back_, at, end - at);
  }
  return true;
}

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
  std::vector<std::string> lines;
  bool ok = Stage(plan.kind, plan.lines, &lines);
  if (ok) {
    if (free) {
      // Body lines lose their controls, so none can pass for a record mark.
      ok = free_.Add(std::string_view(&kFreeFormStart, 1)) && free_.Add("\r\n");
      for (const std::string& l : lines) ok = ok && free_.Add(DropControlBytes(l)) && free_.Add("\r\n");
      ok = ok && free_.Add(std::string_view(&kFreeFormEnd, 1)) && free_.Add("\r\n");
    } else {
      ok = fixed_.Add(PackSighting(PrintableSighting(SightingFromLines(lines))));
    }
  }
  if (!ok) ShowStoreError();
  return ok;
}

void Tosser::ShowStoreError() {
  std::string why = strerror(errno);
  screen_.Put(19, 1, {{12, 0, std::string("Could not store the record: ") + why}});
}

bool Tosser::Commit() {
  bool ok = true;
  for (AppendBatch* b : {&free_, &fixed_}) {
    if (!b->Commit()) {
      ShowStoreError();
      ok = false;
    }
  }
  return ok;
}

}  // namespace kx
