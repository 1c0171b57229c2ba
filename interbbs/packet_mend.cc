/*
 * Walks a packet message by message to find where its last whole message ends, then leaves the
 * file alone, cuts it there and writes a new terminator, or moves it to a bad directory.
 * MendPacketDirs picks files by name and hands each to MendPacket, which judges it and passes one
 * with nothing to keep to SetAside. One MendResult travels through these steps: MendPacket starts
 * the note, and SetAside appends to it.
 */
#include "interbbs/packet_mend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/files.h"
#include "common/plain_files.h"
#include "harvester/packet.h"

namespace kx {
namespace {

constexpr char kTerminator[2] = {0, 0};

// Only s is folded, so tail must be given in lower case. A name equal to the tail is refused:
// ".pkt" alone has no stem.
bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  if (s.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Tries NAME.STAMP, then NAME.STAMP.1, NAME.STAMP.2 and so on while the name exists. On failure
// the file stays where it is and the outcome becomes kFailed.
void SetAside(const std::string& path, const std::string& bad_dir, MendResult* r) {
  if (mkdir(bad_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    r->outcome = MendOutcome::kFailed;
    r->note += "; cannot make " + bad_dir + ": " + std::strerror(errno);
    return;
  }
  // Never over a packet set aside before in the same second.
  const std::string base = bad_dir + "/" + BaseOf(path) + "." + Stamp();
  std::string to = base;
  int rc = -1;
  for (int n = 1; n <= 1000; ++n) {
    rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // Another name helps only against EEXIST; a bad_dir on another file system, say, fails the
    // same way under the next one.
    if (rc == 0 || errno != EEXIST) break;
    to = base + "." + std::to_string(n);
  }
  if (rc != 0) {
    r->outcome = MendOutcome::kFailed;
    r->note += "; cannot move it to " + to + ": " + std::strerror(errno);
    return;
  }
  SyncDirectory(bad_dir);
  r->outcome = MendOutcome::kSetAside;
  r->note += "; set aside as " + to;
}

}  // namespace

bool IsLoosePacketName(const std::string& name) {
  return EndsWithNoCase(name, ".pkt") || EndsWithNoCase(name, ".pkttmp");
}

MendResult MendPacket(const std::string& path, const std::string& bad_dir) {
  MendResult r;
  PacketReader reader;
  if (!reader.Open(path)) {
    r.outcome = MendOutcome::kFailed;
    r.note = "cannot read it: " + reader.error();
    return r;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    r.outcome = MendOutcome::kFailed;
    r.note = std::string("cannot read it: ") + std::strerror(errno);
    return r;
  }
  const int64_t size = st.st_size;
  r.kept_bytes = size;
  if (size < static_cast<int64_t>(kPacketHeaderSize)) {
    r.note = std::to_string(size) + " bytes, shorter than a packet header";
    SetAside(path, bad_dir, &r);
    return r;
  }
  // The end of the last message whose four strings all end with their NUL.
  int64_t whole_end = static_cast<int64_t>(kPacketHeaderSize);
  PackedMessage m;
  PacketStatus s;
  while ((s = reader.Next(&m)) == PacketStatus::kMessage) {
    // The 4 counts the NULs of the four strings: strings of 7, 1, 5 and 6 bytes end 19 + 4 = 23
    // bytes after the message's fixed block.
    int64_t end = m.offset + static_cast<int64_t>(kMessageBlockSize + m.toName.size() + m.fromName.size() +
                                                  m.subject.size() + m.text.size() + 4);
    if (end > size) break;  // its text runs to the end of the file: cut
    whole_end = end;
    ++r.messages;
  }
  std::string why = s == PacketStatus::kDamaged ? reader.error() : "";
  reader.Close();
  // The reader's end is not enough: the file must also stop 2 bytes after the last message. A bare
  // header and terminator pass (58 + 2 = 60 bytes); stray bytes behind the terminator make the
  // sizes differ and lead to the cut below, or to SetAside when there is no message.
  if (s == PacketStatus::kEnd && whole_end + 2 == size) {
    char tail[2] = {1, 1};
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool read_ok = fd >= 0 && pread(fd, tail, 2, size - 2) == 2;
    if (fd >= 0) close(fd);
    if (read_ok && tail[0] == 0 && tail[1] == 0) return r;  // whole

  }
  r.note = std::to_string(size) + " bytes, no terminator after its last whole message";
  if (!why.empty()) r.note += " (" + why + ")";
  if (r.messages == 0) {
    SetAside(path, bad_dir, &r);
    return r;
  }
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  // The cut comes before the write, so the terminator becomes the last 2 bytes whatever stood
  // there. A stop between the two leaves whole messages with no terminator, which the next call
  // mends the same way.
  bool ok = fd >= 0 && ftruncate(fd, whole_end) == 0 &&
            PWriteAllFd(fd, std::string_view(kTerminator, sizeof kTerminator), whole_end) && fsync(fd) == 0;
  // Saved here because close() may change errno.
  int err = errno;
  if (fd >= 0) close(fd);
  if (!ok) {
    r.outcome = MendOutcome::kFailed;
    r.note += std::string("; cannot mend it: ") + std::strerror(err);
    return r;
  }
  r.outcome = MendOutcome::kMended;
  r.kept_bytes = whole_end + 2;
  r.note += "; cut to its " + std::to_string(r.messages) + " whole message(s), " + std::to_string(r.kept_bytes) +
            " bytes";
  return r;
}

int MendPacketDirs(const std::vector<std::string>& dirs, const std::string& bad_dir, std::FILE* out) {
  int status = 0;
  for (const std::string& dir : dirs) {
    int error = 0;
    const std::vector<std::string> names = PlainFilesIn(dir, IsLoosePacketName, &error);
    if (error != 0 && error != ENOENT) {  // one not made yet has nothing left in it
      std::fprintf(out, "cannot read %s: %s\n", dir.c_str(), std::strerror(error));
      status = 1;
    }
    for (const std::string& name : names) {
      std::string path = dir + "/" + name;
      MendResult r = MendPacket(path, bad_dir);
      if (r.outcome == MendOutcome::kWhole) continue;
      std::fprintf(out, "packet %s left by a stopped tosser: %s\n", path.c_str(), r.note.c_str());
      // A packet mended or set aside is reported but leaves the status as it was.
      if (r.outcome == MendOutcome::kFailed) status = 1;
    }
  }
  return status;
}

}  // namespace kx
