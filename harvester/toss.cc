#include "harvester/toss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/freeform.h"
#include "common/text.h"

namespace kx {
namespace {

std::string_view TrimRightView(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The whole of a file opened for reading, bounded by its size.
bool ReadAll(int fd, std::string* out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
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
    : screen_(screen), data_dir_(std::move(data_dir)), work_dir_(std::move(work_dir)) {}

bool Tosser::Stage(const char* name, const std::vector<std::string_view>& lines, std::vector<std::string>* back) {
  std::string path = work_dir_ + "/" + name;
  std::string bytes;
  for (std::string_view l : lines) {
    bytes.append(l);
    bytes.append("\r\n");
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  if (close(fd) != 0) ok = false;
  std::string text;
  if (ok) {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && ReadAll(fd, &text);
    if (fd >= 0) close(fd);
  }
  unlink(path.c_str());
  if (!ok) return false;
  // Read back at CR LF only, as written, so a CR inside a line stays there.
  back->clear();
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    back->emplace_back(text, at, end - at);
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
  bool ok = Stage(free ? kFreeTempName : kFixTempName, plan.lines, &lines);
  if (ok) {
    if (free) {
      lines.insert(lines.begin(), std::string(1, kFreeFormStart));
      lines.emplace_back(1, kFreeFormEnd);
      ok = AppendFreeForm(data_dir_ + "/fufo.dat", lines);
    } else {
      ok = AppendSighting(data_dir_ + "/ufo.dat", SightingFromLines(lines));
    }
  }
  if (!ok) {
    std::string why = strerror(errno);
    screen_.Put(19, 1, {{12, 0, std::string("Could not store the record: ") + why}});
  }
  return ok;
}

}  // namespace kx
