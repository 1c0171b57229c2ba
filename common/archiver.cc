/*
 * Maps archiver names to argument templates and runs the chosen one as a child process. Defaults
 * fills the table, Load lays the lines of the config file over it, and Run looks a name up,
 * expands its template with the job's values and hands the result to RunProcess as a list of
 * arguments, never as one command line. Set and Find both upper-case the name, which is what makes
 * lookups ignore case.
 */
#include "common/archiver.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

// Longest archivers.cfg read; a sysop's table is a few lines.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// Replaces every placeholder of `arg` except %FILES%, which `file` stands for.
std::string Substitute(std::string_view arg, const ArchiveJob& job, std::string_view file) {
  // One pass from left to right. Values put in are not scanned again, so a member named "%DIR%"
  // keeps its name. The pair is tested first: "%%DIR%%" gives "%DIR%" and not the directory.
  std::string out;
  size_t i = 0;
  while (i < arg.size()) {
    if (arg[i] != '%') {
      out += arg[i++];
      continue;
    }
    std::string_view rest = arg.substr(i);
    if (rest.substr(0, 2) == "%%") {
      out += '%';
      i += 2;
    } else if (rest.substr(0, 9) == "%ARCHIVE%") {
      out += job.archive;
      i += 9;
    } else if (rest.substr(0, 7) == "%FILES%") {
      out += file;
      i += 7;
    } else if (rest.substr(0, 5) == "%DIR%") {
      out += job.dir;
      i += 5;
    } else {
      // A "%" that starts no known placeholder stays as it is: "%OTHER%" comes out unchanged.
      out += arg[i++];
    }
  }
  return out;
}

// True when the argument holds %FILES% outside a "%%" pair.
bool NamesFiles(std::string_view arg) {
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') continue;
    if (arg.substr(i, 2) == "%%") {
      // Steps over the second "%" too, so pairs are read just as Substitute reads them. Otherwise
      // "%%FILES%%" would be taken for the placeholder at its second character.
      ++i;
    } else if (arg.substr(i, 7) == "%FILES%") {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> ExpandArchiverArgs(const std::vector<std::string>& templ, const ArchiveJob& job) {
  std::vector<std::string> out;
  for (const std::string& arg : templ) {
    if (NamesFiles(arg)) {
      for (const std::string& f : job.files) out.push_back(Substitute(arg, job, f));
    } else {
      out.push_back(Substitute(arg, job, ""));
    }
  }
  return out;
}

std::vector<std::string> SplitConfigWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '"') {
        size_t end = line.find('"', i + 1);
        // A quote that is never closed runs to the end of the line.
        if (end == std::string_view::npos) end = line.size();
        word.append(line.substr(i + 1, end - i - 1));
        i = end < line.size() ? end + 1 : end;
      } else {
        word += line[i++];
      }
    }
    // Quotes only switch blanks off and do not end a word: x"a b"c is the one word "xa bc". A lone
    // "" is pushed as an empty word.
    words.push_back(std::move(word));
  }
  return words;
}

ArchiverTable ArchiverTable::Defaults() {
  ArchiverTable t;
  // -j stores bare names and -nw takes them literally, so a member is named
  // exactly as the file given (UFO.$$$ stays UFO.$$$).
  t.Set("PKZIP", {"zip", "-q", "-j", "-nw", "%ARCHIVE%", "--", "%FILES%"});
  // -o overwrites without asking, since a question would find only /dev/null on stdin. With no
  // files named, the member argument drops out and unzip unpacks everything.
  t.Set("PKUNZIP", {"unzip", "-o", "-qq", "%ARCHIVE%", "%FILES%", "-d", "%DIR%"});
  t.Set("LHA", {"lhasa", "xfw=%DIR%", "%ARCHIVE%", "%FILES%"});
  t.Set("ARJ", {"arj", "x", "-y", "%ARCHIVE%", "%DIR%/", "%FILES%"});
  // unar: -D puts the members straight into the directory, as the DOS tools did.
  for (const char* name : {"ZOO", "PAK", "ARC"}) t.Set(name, {"unar", "-q", "-f", "-D", "-o", "%DIR%", "%ARCHIVE%", "%FILES%"});
  // An entry with an empty template, which Find treats like a name that was never set.
  t.Set("SQZ", {});
  return t;
}

ArchiverTable ArchiverTable::Load(const std::string& data_dir) {
  ArchiverTable t = Defaults();
  std::string dir = data_dir.empty() ? "." : data_dir;
  // When no text comes back the defaults simply stand.
  if (auto text = ReadFileBytes(dir + "/" + kArchiverConfigName, kMaxConfigBytes)) t.ApplyConfig(*text);
  return t;
}

void ArchiverTable::ApplyConfig(std::string_view text) {
  for (const std::string& line : SplitLines(text)) {
    std::string lead = TrimLeft(line);
    if (lead.empty() || lead[0] == ';' || lead[0] == '#') continue;
    std::vector<std::string> words = SplitConfigWords(line);
    if (words.empty() || words[0].empty()) continue;
    std::string name = words[0];
    // What follows the name replaces the whole earlier template; nothing is merged. With the name
    // alone an empty template is left, which takes a default away. If a name comes twice, the
    // later line counts.
    words.erase(words.begin());
    Set(name, std::move(words));
  }
}

void ArchiverTable::Set(std::string_view name, std::vector<std::string> templ) {
  entries_[Upper(name)] = std::move(templ);
}

const std::vector<std::string>* ArchiverTable::Find(std::string_view name) const {
  auto it = entries_.find(Upper(name));
  // The pointer leads into the table, so a later Set for the same name changes what it shows.
  if (it == entries_.end() || it->second.empty() || it->second[0].empty()) return nullptr;
  return &it->second;
}

ArchiveResult ArchiverTable::Run(std::string_view name, const ArchiveJob& job, const std::string& cwd,
                                 int output_fd) const {
  ArchiveResult r;
  const std::vector<std::string>* templ = Find(name);
  if (templ == nullptr) {
    r.message = std::string(name) + ": no archiver program is set up (see " + kArchiverConfigName + ")";
    return r;
  }
  std::vector<std::string> argv = ExpandArchiverArgs(*templ, job);
  // Open for reading and writing because it serves as stdin and, when no output_fd is given, as
  // stdout and stderr too. Only this descriptor is closed below; output_fd stays the caller's.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions options;
  options.cwd = cwd;
  options.stdinFd = null_fd;
  options.stdoutFd = output_fd >= 0 ? output_fd : null_fd;
  options.stderrFd = options.stdoutFd;
  options.endWithParent = true;
  options.fileSizeLimit = job.fileSizeLimit;
  ProcessResult p = RunProcess(argv, options);
  if (null_fd >= 0) close(null_fd);
  r.ok = p.Ok();
  // Gives both the name asked for and the program tried, as in "PKZIP (kx-no-such-zip: program not
  // found)".
  if (!r.ok) r.message = std::string(name) + " (" + p.Describe(argv[0]) + ")";
  return r;
}

}  // namespace kx
