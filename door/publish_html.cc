/*
 * Converts CP437 bytes to UTF-8, with or without HTML escaping, builds whole pages around a given
 * body, and stores files only when their bytes differ. The three CP437 functions share one
 * conversion routine, so they agree on how controls and high bytes look. The page builder escapes
 * nothing itself: its callers pass in finished HTML. The writer knows nothing of HTML and takes a
 * finished string.
 */
#include "door/publish_html.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/cp437.h"
#include "common/files.h"
#include "common/text.h"

namespace kx {

namespace {

// Works byte by byte even on UTF-8, because each byte of a multi-byte sequence is 0x80 or above
// and so matches none of the five cases.
void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
  }
}

// Printable ASCII is the same in both encodings and is copied, escaped on request. The other bytes
// go through the table: 0x82 becomes C3 A9, while the control 0x1B is first swapped for the
// control mark. The table's results need no escaping, since none of them is one of the five HTML
// characters.
std::string FromCp437(std::string_view cp437, bool escape) {
  std::string out;
  out.reserve(cp437.size() + 16);
  for (char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80 && b >= 0x20 && b != 0x7F) {
      if (escape) AppendEscaped(out, ch);
      else out += ch;
    } else {
      const bool control = b < 0x20 || b == 0x7F;
      AppendUtf8(out, Cp437ToUnicode(control ? static_cast<uint8_t>(kControlMark) : b));
    }
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  for (char c : utf8) AppendEscaped(out, c);
  return out;
}

std::string HtmlText(std::string_view cp437) { return FromCp437(cp437, true); }

std::string Utf8Text(std::string_view cp437) { return FromCp437(cp437, false); }

std::string HtmlField(std::string_view cp437) {
  // Only spaces at the end are cut, before escaping. A field of nothing but blanks gives an empty
  // string.
  size_t n = cp437.size();
  while (n > 0 && cp437[n - 1] == ' ') --n;
  return HtmlText(cp437.substr(0, n));
}

// All four arguments go in unchanged, so text from records must be escaped beforehand. With root
// "../" the links become "../style.css", "../index.html" and "../search.html".
std::string HtmlPage(std::string_view title_html, std::string_view body_html, std::string_view root,
                     std::string_view scripts) {
  std::string out;
  out.reserve(body_html.size() + 600);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  if (scripts.empty()) out += "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">\n";
  out += "<title>";
  out += title_html;
  out += "</title>\n<link rel=\"stylesheet\" href=\"";
  out += root;
  out += "style.css\">\n</head>\n<body>\n<nav><a href=\"";
  out += root;
  out += "index.html\">Archive</a> <a href=\"";
  out += root;
  out += "search.html\">Search</a></nav>\n<main>\n";
  out += body_html;
  out += "</main>\n";
  // Scripts come after the body, so the elements they look up already exist when they run.
  out += scripts;
  out += "</body>\n</html>\n";
  return out;
}

std::string StyleSheet() {
  return ":root{color-scheme:light dark;--fg:#1b1b1f;--bg:#fdfdfb;--muted:#5d5d66;--line:#d9d9de;"
         "--bar:#3b6fb6;--aside:#9a9aa3;--link:#1a4f9c}\n"
         "@media (prefers-color-scheme:dark){:root{--fg:#e6e6ea;--bg:#141418;--muted:#a0a0aa;"
         "--line:#34343c;--bar:#6fa3ef;--aside:#6c6c76;--link:#8ab8ff}}\n"
         "body{margin:0 auto;max-width:46rem;padding:0 1rem 2rem;font:16px/1.45 system-ui,sans-serif;"
         "color:var(--fg);background:var(--bg)}\n"
         "a{color:var(--link)}nav{padding:.6rem 0;border-bottom:1px solid var(--line)}nav a{margin-right:1rem}\n"
         "h1{font-size:1.5rem}h2{font-size:1.2rem;margin-top:1.6rem}.muted{color:var(--muted)}\n"
         "table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.25rem .4rem;"
         "border-bottom:1px solid var(--line);vertical-align:top}\n"
         "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem}dt{color:var(--muted)}"
         "dd{margin:0;overflow-wrap:anywhere}\n"
         "pre{white-space:pre-wrap;overflow-wrap:anywhere;font:inherit}\n"
         "figure{margin:1.5rem 0 .5rem}svg{width:100%;height:auto}"
         "svg text{fill:var(--fg);font:12px system-ui,sans-serif}"
         ".bar{fill:var(--bar)}.aside{fill:var(--aside)}\n"
         "ul.groups{columns:14rem;padding-left:1.2rem}.pages a{margin-right:.6rem}\n"
         "input{font:inherit;padding:.3rem;width:70%}button{font:inherit}\n"
         "@media (max-width:30rem){td:nth-child(4),th:nth-child(4){display:none}}\n";
}

PageWrite WriteFileIfChanged(const std::string& path, std::string_view bytes) {
  struct stat st {};
  // Comparing sizes first avoids reading a file that cannot be equal.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size()) {
    std::optional<std::string> old = ReadFileBytes(path, bytes.size() + 1);
    if (old && *old == bytes) return PageWrite::kUnchanged;
  }
  // The temporary file sits in the target's own directory, because rename replaces a file in one
  // step only within one file system.
  const std::string tmp = path + ".tmp~";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return PageWrite::kFailed;
  const bool ok = WriteAllFd(fd, bytes);
  // close comes first so that the descriptor is released even after a failed write; rename is
  // reached only when both succeeded.
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so the earlier value is put back for the caller.
    const int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return PageWrite::kFailed;
  }
  return PageWrite::kWritten;
}

}  // namespace kx
