#include "interbbs/answer_progress.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "interbbs/mail_config.h"

namespace kx {
namespace {

constexpr std::string_view kMagic = "KXANSWER 2";
constexpr std::string_view kMagicBefore = "KXANSWER 1";
// The subject field of a stored message: offset and width.
constexpr size_t kSubjectAt = 72, kSubjectWidth = 72;

// A whole decimal number, or nullopt.
std::optional<int64_t> Number(std::string_view s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoll(std::string(s));
}

// A reply of a block from its kind ("F" or "R"), record number or offset and
// name, or nullopt. A reply name is a plain 8.3 name of the data directory,
// never a path.
std::optional<AnswerProgress::Reply> ReplyOf(std::string_view kind, std::string_view at_text, std::string_view name) {
  auto at = Number(at_text);
  if ((kind != "F" && kind != "R") || !at || name.empty() || name.size() > 12 ||
      name.find('/') != std::string_view::npos || name[0] == '.')
    return std::nullopt;
  return AnswerProgress::Reply{kind == "F", *at, std::string(name)};
}

std::string AnsweredLine(const std::pair<std::string, uint64_t>& q) {
  return "Q " + q.first + " " + std::to_string(q.second) + "\r\n";
}

// An answered query's line ("Q <digest> <replies>"), or false.
bool ReadAnswered(std::string_view line, AnswerProgress& p) {
  auto replies = line.size() > 67 && line[66] == ' ' ? Number(line.substr(67)) : std::nullopt;
  if (!line.starts_with("Q ") || !replies || !DigestFromHex(line.substr(2, 64))) return false;
  p.answered.emplace_back(std::string(line.substr(2, 64)), static_cast<uint64_t>(*replies));
  return true;
}

// The note of an earlier version: one block of lines, replaced whole.
std::optional<AnswerProgress> DecodeBefore(std::string_view text) {
  std::vector<std::string> l = SplitLines(text);
  if (l.size() < 5 || l[0] != kMagicBefore || (l[1] != "-" && !DigestFromHex(l[1]))) return std::nullopt;
  auto fixed_next = Number(l[2]), free_next = Number(l[3]), phase = Number(l[4]);
  if (!fixed_next || !free_next || !phase || *phase > 2) return std::nullopt;
  AnswerProgress p;
  p.query = l[1];
  p.fixedNext = *fixed_next;
  p.freeNext = *free_next;
  p.phase = static_cast<int>(*phase);
  for (size_t i = 5; i < l.size(); ++i) {
    const std::string_view line = l[i];
    if (line.starts_with("Q ")) {
      if (!ReadAnswered(line, p)) return std::nullopt;
      continue;
    }
    if (!p.answered.empty()) return std::nullopt;  // the replies come first
    size_t blank = line.find(' ', 2);
    if (line.size() < 5 || line[1] != ' ' || blank == std::string_view::npos) return std::nullopt;
    auto reply = ReplyOf(line.substr(0, 1), line.substr(2, blank - 2), line.substr(blank + 1));
    if (!reply) return std::nullopt;
    p.block.push_back(*reply);
  }
  return p;
}

// A state line ("S ..."), read into p's state, or false.
bool ReadState(std::string_view line, AnswerProgress& p) {
  std::vector<std::string_view> w;
  for (size_t at = 0; at <= line.size();) {
    size_t blank = line.find(' ', at);
    if (blank == std::string_view::npos) blank = line.size();
    w.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  if (w.size() < 5 || (w.size() - 5) % 3 != 0 || w[0] != "S" || (w[1] != "-" && !DigestFromHex(w[1])))
    return false;
  auto fixed_next = Number(w[2]), free_next = Number(w[3]), phase = Number(w[4]);
  if (!fixed_next || !free_next || !phase || *phase > 2) return false;
  std::vector<AnswerProgress::Reply> block;
  for (size_t i = 5; i < w.size(); i += 3) {
    auto reply = ReplyOf(w[i], w[i + 1], w[i + 2]);
    if (!reply) return false;
    block.push_back(*reply);
  }
  p.query = std::string(w[1]);
  p.fixedNext = *fixed_next;
  p.freeNext = *free_next;
  p.phase = static_cast<int>(*phase);
  p.block = std::move(block);
  return true;
}

// Replaces the file at path with text in one step; false with errno set.
// The file before is left in the scratch file beside it (path + ".new").
bool ReplaceNote(const std::string& path, const std::string& text) {
  // Written by exact name: the note is private, and a case-blind lookup of a
  // name not there yet would read the whole data directory every time.
  const std::string temp = path + ".new";
  // Overwritten and then cut to length rather than opened empty: a file
  // emptied by opening it is written out on close by ext4.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) ok = false, err = errno;
  // Swapped with the note before, whose file becomes the scratch file of the
  // next: no file is made or removed per restart. A plain rename where there
  // is no note yet, or the file system cannot swap.
  if (ok && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  if (ok) err = errno;
  unlink(temp.c_str());
  errno = err;
  return false;
}

}  // namespace

std::string AnswerStateLine(const AnswerProgress& p) {
  std::string out = "S " + p.query + " " + std::to_string(p.fixedNext) + " " + std::to_string(p.freeNext) + " " +
                    std::to_string(p.phase);
  for (const AnswerProgress::Reply& r : p.block)
    out += std::string(r.fixed ? " F " : " R ") + std::to_string(r.at) + " " + r.name;
  return out + "\r\n";
}

std::string EncodeAnswerProgress(const AnswerProgress& p) {
  std::string out = std::string(kMagic) + "\r\n";
  for (const auto& q : p.answered) out += AnsweredLine(q);
  return out + AnswerStateLine(p);
}

std::optional<AnswerProgress> DecodeAnswerProgress(std::string_view text) {
  if (text.starts_with(kMagicBefore)) return DecodeBefore(text);
  if (!text.starts_with(std::string(kMagic) + "\r\n")) return std::nullopt;
  AnswerProgress p;
  bool stated = false;
  // Whole lines only: a last one without its CR LF was being written.
  for (size_t at = kMagic.size() + 2, end; (end = text.find("\r\n", at)) != std::string_view::npos; at = end + 2) {
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with("Q ")) {
      if (!ReadAnswered(line, p)) return std::nullopt;
    } else if (ReadState(line, p)) {
      stated = true;
    } else {
      return std::nullopt;
    }
  }
  if (!stated) return std::nullopt;
  return p;
}

std::optional<std::array<unsigned char, 32>> DigestFromHex(std::string_view hex) {
  std::array<unsigned char, 32> d{};
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return d;
}

AnswerProgressLog::~AnswerProgressLog() {
  if (fd_ >= 0) close(fd_);
}

bool AnswerProgressLog::Note(const AnswerProgress& p, const std::vector<std::pair<std::string, uint64_t>>& answered) {
  if (fd_ >= 0 && size_ <= restart_at_ && answered.size() >= answered_) {
    std::string text;
    for (size_t i = answered_; i < answered.size(); ++i) text += AnsweredLine(answered[i]);
    text += AnswerStateLine(p);
    if (!WriteAllFd(fd_, text)) return false;
    answered_ = answered.size();
    size_ += text.size();
    return true;
  }
  AnswerProgress whole = p;
  whole.answered = answered;
  const std::string text = EncodeAnswerProgress(whole);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!ReplaceNote(path_, text)) return false;
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return false;
  answered_ = answered.size();
  size_ = text.size();
  // A note that starts out long (many queries answered) grows to twice its
  // size before it is started again, so a restart costs what the notes since
  // the last one cost.
  restart_at_ = std::max(kRestartAfter, 2 * size_);
  return true;
}

void AnswerProgressLog::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink((path_ + ".new").c_str());
}

void AnswerProgressLog::Remove() {
  Close();
  unlink(path_.c_str());
}

void MarkAnswered(AnswerProgress& p, const AnswerProgress::Reply& r) {
  int64_t& next = r.fixed ? p.fixedNext : p.freeNext;
  next = std::max(next, r.at + 1);
}

bool SettleBlock(AnswerProgress& p, const BlockPlace& place, const std::function<bool(const std::string&)>& resend,
                 const std::function<void(const std::string&)>& removed) {
  std::unordered_set<std::string> sent;
  if (p.phase == 2) {
    RemoveEmptyMessages(place.netmailDir);
    sent = AttachedSubjects(place.netmailDir);
  }
  for (const AnswerProgress::Reply& r : p.block) {
    const std::string file = JoinPath(place.dataDir, r.name);
    auto bytes = PlainFileExists(file) ? ReadFileBytes(file, place.ownFrom.size()) : std::nullopt;
    const bool mine = bytes && (bytes->empty() || *bytes == place.ownFrom);
    // A file that is gone in phase 2 went with its message to the mailer.
    if (p.phase == 2 && (!mine || sent.count(JoinPath(place.dataPath, r.name)))) {
      MarkAnswered(p, r);
    } else if (p.phase == 2 && resend) {
      if (!resend(r.name)) return false;
      MarkAnswered(p, r);
    } else if (mine) {
      unlink(file.c_str());
      removed(r.name);
    }
  }
  p.phase = 0;
  p.block.clear();
  return true;
}

std::unordered_set<std::string> AttachedSubjects(const std::string& netmail_dir) {
  std::unordered_set<std::string> out;
  std::string where = ResolvePath(netmail_dir);
  for (const std::string& name : ListFiles(netmail_dir, "*.msg")) {
    auto bytes = ReadFileBytes(JoinPath(where, name), kSubjectAt + kSubjectWidth);
    if (!bytes || bytes->size() < kSubjectAt + kSubjectWidth) continue;
    std::string_view s = std::string_view(*bytes).substr(kSubjectAt, kSubjectWidth);
    out.emplace(s.substr(0, s.find('\0')));
  }
  return out;
}

void RemoveEmptyMessages(const std::string& netmail_dir) {
  std::string where = ResolvePath(netmail_dir);
  for (const std::string& name : ListFiles(netmail_dir, "*.msg")) {
    std::string path = JoinPath(where, name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(path.c_str());
  }
}

}  // namespace kx
