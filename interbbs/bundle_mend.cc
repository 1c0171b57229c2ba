/*
 * Checks the packets inside zip bundles and repairs the bundles in place. For each bundle the
 * member list is read first, then each non-empty packet is unpacked into a scratch directory and
 * checked there, and zip puts the mended copy back or deletes the member. A bundle left with no
 * members is removed. A failure with one packet is reported and remembered while the others still
 * get their turn, and the result ends up in the status for the whole run.
 */
#include "interbbs/bundle_mend.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/plain_files.h"
#include "common/process.h"
#include "common/zip_directory.h"
#include "harvester/packet.h"
#include "interbbs/packet_mend.h"

namespace kx {
namespace {

// A member name the tosser writes (letters, digits, '_', then .pkt): safe to
// give zip and unzip, which read a name as a pattern.
bool IsPlainPacketMember(const std::string& name) {
  // The length test refuses a bare four-character name. A slash is refused too, so the unpacked
  // copy always lies directly in the scratch directory.
  if (name.size() <= 4 || !IsLoosePacketName(name)) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; });
}

bool Run(const std::vector<std::string>& argv, std::string* why) {
  // The child's three streams share the null device: zip and unzip cannot wait for an answer from
  // the terminal or mix their messages into the report.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  ProcessResult r = RunProcess(argv, o);
  if (null >= 0) close(null);
  if (!r.Ok()) *why = r.Describe(argv[0]);
  return r.Ok();
}

}  // namespace

bool IsBundleName(const std::string& name) {
  // The length is 8 + 1 + 2 + 1, as in 0012ffab.MO3; checking it first keeps the indexes below in
  // range.
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string day = {static_cast<char>(std::tolower(static_cast<unsigned char>(name[9]))),
                     static_cast<char>(std::tolower(static_cast<unsigned char>(name[10])))};
  static const char* const kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  if (std::none_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return day == d; })) return false;
  return std::isalnum(static_cast<unsigned char>(name[11])) != 0;
}

bool MendBundle(const std::string& path, const std::string& bad_dir, std::FILE* out) {
  std::string why;
  auto members = ReadZipDirectory(path, &why);
  if (!members) {
    std::fprintf(out, "bundle %s: cannot read its directory (%s); left as it is\n", path.c_str(), why.c_str());
    return false;
  }
  bool ok = true;
  std::string scratch;  // made at the first member that must be unpacked
  // This list was read before any change, so the loop is not disturbed when zip rewrites the
  // archive.
  for (const ZipMember& m : *members) {
    if (!IsPlainPacketMember(m.name)) continue;
    std::string note;
    bool drop = false;
    std::string mended;  // the mended copy to put back
    if (m.size == 0) {
      drop = true;
      note = "empty";
    } else {
      // Bundles with only empty packets need no scratch directory. The two early returns below
      // have nothing to clean up, as scratch is set only once mkdtemp has succeeded; mkdir makes
      // one level, so the parent of bad_dir must exist.
      if (scratch.empty()) {
        if (mkdir(bad_dir.c_str(), 0755) != 0 && errno != EEXIST) {
          std::fprintf(out, "bundle %s: cannot make %s: %s\n", path.c_str(), bad_dir.c_str(), std::strerror(errno));
          return false;
        }
        std::string tmpl = bad_dir + "/.mend-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
          std::fprintf(out, "bundle %s: cannot make a scratch directory in %s: %s\n", path.c_str(), bad_dir.c_str(),
                       std::strerror(errno));
          return false;
        }
        scratch = tmpl;
      }
      std::string copy = scratch + "/" + m.name;
      // -o overwrites without asking, and -j drops stored paths so that the file lands exactly at
      // copy.
      if (!Run({"unzip", "-o", "-j", "-q", path, m.name, "-d", scratch}, &why) || !IsPlainFile(copy)) {
        std::fprintf(out, "bundle %s: cannot unpack %s (%s); left as it is\n", path.c_str(), m.name.c_str(),
                     why.c_str());
        ok = false;
        unlink(copy.c_str());
        continue;
      }
      // The check works on the unpacked copy, so the bundle itself is unchanged until zip runs
      // below. A whole or failed packet leaves the loop early; the other outcomes lead to a
      // deletion or a replacement.
      MendResult r = MendPacket(copy, bad_dir);
      note = r.note;
      if (r.outcome == MendOutcome::kWhole) {
        unlink(copy.c_str());
        continue;
      }
      if (r.outcome == MendOutcome::kFailed) {
        std::fprintf(out, "bundle %s: packet %s: %s\n", path.c_str(), m.name.c_str(), note.c_str());
        ok = false;
        unlink(copy.c_str());
        continue;
      }
      if (r.outcome == MendOutcome::kSetAside) drop = true;
      else mended = copy;
    }
    // With -j zip stores the file under its bare name, which equals m.name because the copy was
    // unpacked under it; the new data therefore replaces the old member instead of adding a second
    // one.
    bool done = drop ? Run({"zip", "-d", "-q", path, m.name}, &why) : Run({"zip", "-j", "-q", path, mended}, &why);
    if (!mended.empty()) unlink(mended.c_str());
    if (!done) {
      std::fprintf(out, "bundle %s: packet %s: %s; cannot %s it: %s\n", path.c_str(), m.name.c_str(), note.c_str(),
                   drop ? "take out" : "put back", why.c_str());
      ok = false;
      continue;
    }
    std::fprintf(out, "bundle %s: packet %s was not whole: %s; %s\n", path.c_str(), m.name.c_str(), note.c_str(),
                 drop ? "taken out of the bundle" : "put back mended");
  }
  if (!scratch.empty()) RemoveTree(scratch);
  // With its last member taken out, zip leaves an archive with no member,
  // which the other board's tosser cannot unpack: it goes, and the mailer
  // passes its flow line by.
  auto left = ReadZipDirectory(path, &why);
  // The directory is read again because the first list predates the changes. If that reading fails
  // the file stays; a bundle that had no members from the start is removed as well.
  if (left && left->empty()) {
    if (unlink(path.c_str()) == 0) {
      std::fprintf(out, "bundle %s: no packet left in it; removed\n", path.c_str());
    } else {
      std::fprintf(out, "bundle %s: no packet left in it; cannot remove it: %s\n", path.c_str(), std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

int MendBundleDirs(const std::vector<std::string>& dirs, const std::string& bad_dir, std::FILE* out) {
  int status = 0;
  for (const std::string& dir : dirs) {
    int error = 0;
    const std::vector<std::string> names = PlainFilesIn(dir, IsBundleName, &error);
    // A directory that does not exist counts as having no bundles. Another error sets the status
    // to 1, and the remaining directories are still worked through.
    if (error != 0 && error != ENOENT) {
      std::fprintf(out, "cannot read %s: %s\n", dir.c_str(), std::strerror(error));
      status = 1;
    }
    for (const std::string& name : names) {
      std::string path = dir + "/" + name;
      // lstat does not follow links, so a symbolic link with a bundle's name is passed over.
      struct stat st;
      // An empty bundle is one binkd has sent and truncated: nothing to check.
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
      if (!MendBundle(path, bad_dir, out)) status = 1;
    }
  }
  return status;
}

}  // namespace kx
