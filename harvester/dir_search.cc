/*
 * Lists the plain files of a directory whose names fit a DOS wildcard. ListFiles passes each entry
 * name through WildcardMatch, which splits name and pattern and matches the halves separately, and
 * stats just the names that fit.
 */
#include "harvester/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kx {
namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Matches one part (base or extension) against its pattern part.
bool MatchPart(std::string_view p, std::string_view s) {
  // Iterative glob with one backtrack point for the last "*".
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    // With "*X*" against "AXB", the first star takes "A", "X" matches itself, and the second star
    // takes "B".
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && (p[pi] == '?' || Fold(p[pi]) == Fold(s[si]))) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes right after
      // it.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  // What is left of the pattern may match nothing: stars, and trailing "?".
  while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) ++pi;
  return pi == p.size();
}

// Base and extension at the last ".".
std::pair<std::string_view, std::string_view> SplitName(std::string_view n) {
  size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return {n, std::string_view()};
  return {n.substr(0, dot), n.substr(dot + 1)};
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  auto [pb, pe] = SplitName(pattern);
  auto [nb, ne] = SplitName(name);
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view pattern, LinkRule links) {
  std::vector<std::string> out;
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return out;
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    struct stat st;
    // Looks at the entry itself first, so a link is recognised as one; the second fstatat then
    // follows it and fails for a dangling link.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (links == LinkRule::kSkip || fstatat(dfd, e->d_name, &st, 0) != 0) continue;
    }
    if (S_ISREG(st.st_mode)) out.emplace_back(name);
  }
  // Also closes dfd, which fdopendir took over; a separate close is needed just when fdopendir
  // fails.
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kx
