/*
 * Turns the files of a message area back into MsgMessage values. ReadMsgArea takes each number
 * from the file name, has DecodeMsgMessage read the bytes, and sorts the result; MsgMessageLines
 * then recovers the posted lines from a decoded text. HighestMsgNumber looks at names alone, and
 * the writer picks its next number from it.
 */
#include "poster/msg_reader.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "poster/hudson_format.h"
#include "poster/msg_format.h"

namespace kx {
namespace {

namespace sf = stored;

std::string UpToNul(std::string_view b, size_t offset, size_t width) {
  std::string f = FieldText(b, offset, width);
  return f.substr(0, f.find('\0'));
}

// The number of an "N.msg" name (with ext_any_case, also "N.MSG" and the
// like), or 0.
int NumberOf(const std::string& name, bool ext_any_case = false) {
  if (name.size() <= 4) return 0;
  std::string ext = name.substr(name.size() - 4);
  if (ext_any_case) ext = Lower(ext);
  if (ext != sf::kExtension) return 0;
  std::string digits = name.substr(0, name.size() - 4);
  // Five digits at most keep atoi in range; 0 stands for "not a message", so callers need no
  // separate error.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digits.c_str());
}

}  // namespace

std::optional<MsgMessage> DecodeMsgMessage(std::string_view b) {
  if (b.size() < sf::kHeaderSize) return std::nullopt;
  MsgMessage m;
  m.from = UpToNul(b, sf::kFrom, sf::kFromWidth);
  m.to = UpToNul(b, sf::kTo, sf::kToWidth);
  m.subject = UpToNul(b, sf::kSubject, sf::kSubjectWidth);
  m.date = UpToNul(b, sf::kDate, sf::kDateWidth);
  m.attribute = LeU16(b, sf::kAttribute);
  m.origZone = LeU16(b, sf::kOrigZone);
  m.origNet = LeU16(b, sf::kOrigNet);
  m.origNode = LeU16(b, sf::kOrigNode);
  std::string_view text = b.substr(sf::kHeaderSize);
  m.text = std::string(text.substr(0, text.find('\0')));
  return m;
}

std::optional<std::vector<MsgMessage>> ReadMsgArea(std::string_view dir, std::string* error) {
  const std::string area = ResolvePath(dir);
  DIR* d = opendir(area.c_str());
  if (!d) {
    if (error) *error = "message area " + area + " cannot be read";
    return std::nullopt;
  }
  std::vector<MsgMessage> out;
  while (dirent* e = readdir(d)) {
    int n = NumberOf(e->d_name);
    if (n <= 0) continue;
    auto bytes = ReadFileBytes(area + "/" + e->d_name);
    // A file that cannot be read, or is shorter than its header, is left out without an error.
    if (!bytes) continue;
    if (std::optional<MsgMessage> m = DecodeMsgMessage(*bytes)) {
      m->number = n;
      out.push_back(std::move(*m));
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const MsgMessage& a, const MsgMessage& b) { return a.number < b.number; });
  return out;
}

std::optional<int> HighestMsgNumber(std::string_view dir) {
  DIR* d = opendir(ResolvePath(dir).c_str());
  if (!d) return std::nullopt;
  // Upper-case names count here though ReadMsgArea skips them: with "12.MSG" present the next
  // message must still go above 12.
  int highest = 0;
  while (dirent* e = readdir(d)) highest = std::max(highest, NumberOf(e->d_name, true));
  closedir(d);
  return highest;
}

std::vector<std::string> MsgMessageLines(const MsgMessage& m) {
  std::vector<std::string> lines;
  std::string_view t = m.text;
  for (size_t p = 0; p < t.size();) {
    size_t cr = t.find('\r', p);
    if (cr == std::string_view::npos) cr = t.size();
    std::string_view line = t.substr(p, cr - p);
    if (line.empty() || line[0] != '\x01') lines.emplace_back(line);
    // Steps over the CR, so a text ending in CR yields no extra empty line.
    p = cr + 1;
  }
  if (!lines.empty() && lines.back() == hudson::kTearLine) {
    lines.pop_back();
    // Only the one empty line the writer adds goes; empty lines posted before it stay.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  return lines;
}

}  // namespace kx
