#include "poster/msg_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "poster/msg_reader.h"
#include "poster/hudson_format.h"
#include "poster/msg_format.h"

namespace kx {
namespace {

namespace sf = stored;

MsgPostResult Fail(std::string why) {
  MsgPostResult r;
  r.error = std::move(why);
  return r;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A text field: the text cut to leave room for its NUL, NULs to the end.
void PutNulText(std::string& rec, size_t offset, size_t width, std::string_view text) {
  PutFieldText(rec, offset, width, text.substr(0, width - 1), '\0');
}

// "dd Mon yy  hh:mm:ss", the stored message's date.
std::string FidoDate(const std::tm& t) {
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%d %b %y  %H:%M:%S", &t);
  return std::string(buf, n);
}

// Eight hex digits, a MSGID serial unlikely to come twice.
std::string NewSerial() {
  static std::mt19937 rng(std::random_device{}());
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rng()));
  return buf;
}

}  // namespace

std::string MsgMessageBytes(const MsgPost& post, std::string_view msgIdSerial) {
  std::string h(sf::kHeaderSize, '\0');
  PutNulText(h, sf::kFrom, sf::kFromWidth, hudson::kDoorName);
  PutNulText(h, sf::kTo, sf::kToWidth, hudson::kDoorName);
  PutNulText(h, sf::kSubject, sf::kSubjectWidth, post.subject);
  PutNulText(h, sf::kDate, sf::kDateWidth, FidoDate(post.when));
  PutLeU16(h, sf::kOrigNode, static_cast<uint16_t>(post.node));
  PutLeU16(h, sf::kOrigNet, static_cast<uint16_t>(post.net));
  PutLeU16(h, sf::kOrigZone, static_cast<uint16_t>(post.zone));
  PutLeU16(h, sf::kAttribute, sf::kPostedAttr);
  std::string text;
  if (post.zone > 0 || post.net > 0 || post.node > 0)
    text += "\x01MSGID: " + NumberText(post.zone) + ":" + NumberText(post.net) + "/" + NumberText(post.node) + " " +
            std::string(msgIdSerial) + "\r";
  for (const std::string& line : post.lines) text += TrimLeft(line) + "\r";
  text += std::string("\r") + hudson::kTearLine + "\r";
  return h + text + std::string(1, '\0');
}

MsgPostResult PostMsgMessage(std::string_view dir, const MsgPost& post) {
  std::string area = ResolvePath(dir);
  struct stat st;
  if (area.empty() || stat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("message area directory " + std::string(dir) + " not found");
  if (area.back() != '/') area += '/';
  const std::string bytes = MsgMessageBytes(post, NewSerial());

  // The file is complete before it gets a number. It is made without a name
  // (O_TMPFILE), so a writer killed before the link leaves nothing behind;
  // where the file system cannot, under a name the tosser does not scan.
  std::string temp;
  int fd = open(area.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kDataFileMode);
  if (fd < 0) {
    temp = area + ".kxposter." + NumberText(getpid()) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (fd < 0) return Fail(ErrnoText(temp));
  }
  const std::string source = temp.empty() ? "/proc/self/fd/" + NumberText(fd) : temp;
  auto finish = [&](MsgPostResult r) {
    close(fd);
    if (!temp.empty()) unlink(temp.c_str());
    return r;
  };
  if (!WriteAllFd(fd, bytes)) return finish(Fail(ErrnoText(area + " (new message)")));
  std::optional<int> highest = HighestMsgNumber(area);
  if (!highest) return finish(Fail(ErrnoText(area)));
  // link never replaces: a number another writer took meanwhile is passed over.
  for (int n = std::max(*highest + 1, sf::kFirstNumber); n <= sf::kMaxNumber; ++n) {
    const std::string name = area + NumberText(n) + sf::kExtension;
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), temp.empty() ? AT_SYMLINK_FOLLOW : 0) == 0) {
      MsgPostResult r;
      r.ok = true;
      r.number = n;
      return finish(r);
    }
    if (errno != EEXIST) return finish(Fail(ErrnoText(name)));
  }
  return finish(Fail("message area " + area + " is full: its numbers end at 32767"));
}

}  // namespace kx
