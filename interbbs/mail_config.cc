/*
 * Turns the network's configuration files into checked values and finds received files by name.
 * The two readers load a whole file, split it into items or lines, and check that each address
 * fits 16-bit numbers while keeping its original text. They return either a value or a one-line
 * error, never a partial result. The listing functions narrow a directory in steps: first by
 * wildcard and file type, then by the exact rule for received names.
 */
#include "interbbs/mail_config.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

// Configuration files are a few lines; anything larger is not one.
constexpr size_t kMaxConfigBytes = 1u << 20;

// "/bbs/in//" becomes "/bbs/in". An empty path stays empty, which ReadMailConfig then refuses.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The length of the name without binkd's ".N", or the whole length.
size_t WithoutNumberLength(std::string_view name) {
  // "A.UEP.12" gives 5, the length of "A.UEP"; "A.12" gives 4, since its digits are the extension
  // itself. The check for a dot at 0 keeps dot - 1 from wrapping round, which would make the
  // search find that same dot again.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return name.size();
  if (name.find_first_not_of("0123456789", dot + 1) != std::string_view::npos) return name.size();
  // Digits after the last dot are binkd's number only when an extension comes before them.
  if (dot == 0 || name.rfind('.', dot - 1) == std::string_view::npos) return name.size();
  return dot;
}

}  // namespace

std::string DisplayAddress(const FidoAddress& a) { return a.zone + ":" + a.net + "/" + a.node + "." + a.point; }

std::optional<int16_t> AddressNumber(std::string_view text) {
  int32_t v = NumericValue(text);
  // The range is checked before narrowing, as the cast would turn 40000 into -25536.
  if (v < INT16_MIN || v > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(v);
}

std::optional<NetNumbers> AddressNumbers(const FidoAddress& a) {
  auto zone = AddressNumber(a.zone), net = AddressNumber(a.net), node = AddressNumber(a.node),
       point = AddressNumber(a.point);
  if (!zone || !net || !node || !point) return std::nullopt;
  return NetNumbers{*zone, *net, *node, *point};
}

// The original spelling is lost here: an address read as "01" comes back as "1".
FidoAddress AddressFromNumbers(const NetNumbers& n) {
  return {NumberText(n.zone), NumberText(n.net), NumberText(n.node), NumberText(n.point)};
}

// The line a, "b,c"x, gives "a", "b,c" and "": the comma in quotes stays, the x is dropped, and
// the final comma opens an empty last item. A quote never runs on into the next line.
std::vector<std::string> InputItems(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string& line : SplitLines(text)) {
    size_t i = 0;
    for (;;) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::string item;
      if (i < line.size() && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        // Without a closing quote the item takes the rest of the line, and the comma search from
        // there ends the loop.
        if (close == std::string::npos) close = line.size();
        item = line.substr(i + 1, close - i - 1);
        size_t comma = line.find(',', close);
        items.push_back(item);
        if (comma == std::string::npos) break;
        i = comma + 1;
        continue;
      }
      size_t comma = line.find(',', i);
      if (comma == std::string::npos) {
        items.push_back(line.substr(i));
        break;
      }
      items.push_back(line.substr(i, comma - i));
      i = comma + 1;
    }
  }
  return items;
}

Loaded<MailConfig> ReadMailConfig(std::string_view path) {
  Loaded<MailConfig> out;
  auto bytes = ReadFileBytes(path, kMaxConfigBytes);
  if (!bytes) {
    out.error = "Cannot open " + std::string(path) + ": it must lie in the data directory";
    return out;
  }
  std::vector<std::string> items = InputItems(*bytes);
  // Items past the eighth are ignored. Items are counted, not lines, so a comma in the comment
  // moves every later value along by one.
  if (items.size() < 8) {
    out.error = std::string(path) + " holds " + NumberText(static_cast<int64_t>(items.size())) +
                " values; 8 are needed (a comma splits a line into two)";
    return out;
  }
  MailConfig c;
  c.comment = items[0];
  c.ownAddress = {items[1], items[2], items[3], items[4]};
  // Callers can rely on AddressNumbers succeeding for the ownAddress of a loaded configuration.
  if (!AddressNumbers(c.ownAddress)) {
    out.error = std::string(path) + ": address " + DisplayAddress(c.ownAddress) + " has a number beyond 32767";
    return out;
  }
  // names and paths run in parallel: index k belongs to items[5 + k], which is value 6 + k.
  const char* names[] = {"data directory (value 6)", "netmail directory (value 7)", "inbound directory (value 8)"};
  std::string* paths[] = {&c.dataPath, &c.netmailPath, &c.inboundPath};
  for (int k = 0; k < 3; ++k) {
    *paths[k] = StripTrailingSlashes(items[5 + k]);
    if (paths[k]->empty()) {
      out.error = std::string(path) + ": the " + names[k] + " is empty";
      return out;
    }
  }
  out.value = std::move(c);
  return out;
}

Loaded<std::vector<FidoAddress>> ReadNodeList(std::string_view path) {
  Loaded<std::vector<FidoAddress>> out;
  auto bytes = ReadFileBytes(path, kMaxConfigBytes);
  if (!bytes) {
    out.error = "Cannot open " + std::string(path) + ": it must lie in the data directory";
    return out;
  }
  std::vector<std::string> lines = SplitLines(*bytes);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  // An empty file passes, as 0 is a multiple of four, and gives an empty list rather than an
  // error.
  if (lines.size() % 4 != 0) {
    out.error = std::string(path) + " has " + NumberText(static_cast<int64_t>(lines.size())) +
                " lines; it must be groups of four (zone, net, node, point)";
    return out;
  }
  std::vector<FidoAddress> nodes;
  for (size_t i = 0; i < lines.size(); i += 4) {
    FidoAddress a{lines[i], lines[i + 1], lines[i + 2], lines[i + 3]};
    if (!AddressNumbers(a)) {
      out.error = std::string(path) + ": board " + NumberText(static_cast<int64_t>(i / 4 + 1)) + " (" +
                  DisplayAddress(a) + ") has a number beyond 32767";
      return out;
    }
    nodes.push_back(std::move(a));
  }
  out.value = std::move(nodes);
  return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  // toupper is undefined for negative values, so bytes above 127 have to go through unsigned char.
  auto same = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" swallows one more character and matching resumes after it. With
      // "*.UFO" and "A.B.ufo", the try at the first dot fails on B, and the one at the second dot
      // succeeds.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> names;
  std::string where = dir.empty() ? "." : ResolvePath(dir);
  DIR* d = opendir(where.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.' || !WildcardMatch(pattern, name)) continue;
    struct stat st;
    // lstat looks at the entry itself, so a link to a plain file is skipped too.
    if (lstat(JoinPath(where, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(d);
  return names;
}

bool IsReceivedName(std::string_view name, std::string_view extension) {
  std::string_view stem = name.substr(0, WithoutNumberLength(name));
  // With ".UFO", "A.ufo.12" is cut to "A.ufo" and matches. A name that is only the extension
  // fails, because the stem must be longer. One number at most is taken off, so "A.UFO.1.2" fails.
  return stem.size() > extension.size() && EqualsNoCase(stem.substr(stem.size() - extension.size()), extension);
}

std::vector<std::string> ListReceived(const std::string& dir, std::string_view extension) {
  std::vector<std::string> out;
  // The wildcard is deliberately wide and also lets through names such as "A.UFO.BAD", which the
  // check below drops.
  for (std::string& name : ListFiles(dir, "*" + std::string(extension) + "*"))
    if (IsReceivedName(name, extension)) out.push_back(std::move(name));
  return out;
}

std::string WithoutBinkdNumber(std::string_view name) {
  return std::string(name.substr(0, WithoutNumberLength(name)));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  // Keeps "/" and "x" from becoming "//x".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace kx
