/*
 * Builds file-attach messages and puts them into a netmail directory under free numbers.
 * StoredMessageBytes lays out the 190-byte header and the kludge lines from a StoredMessage, whose
 * date and serial the caller makes beforehand. NetmailWriter then brings the bytes in by two
 * routes, Write in one call, or Stage followed later by Place. Both end in PutNext, which owns the
 * number counter and the set of taken names and leaves the actual link or rename to the function
 * it is given.
 */
#include "interbbs/netmail.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/files.h"
#include "common/plain_files.h"
#include "common/le.h"
#include "common/text.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

// The last header field starts at 188 and is two bytes wide, so the text begins at 190.
constexpr size_t kHeaderSize = 190;
constexpr const char* kSerialAlphabet = "1234567890abcdefghijklmnopqrstuvwxyz";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A name field: the text, one NUL, blanks to the width; cut to the width (and
// no NUL) when the text fills it.
void PutNameField(std::span<char> b, size_t offset, size_t width, std::string_view text) {
  // A text exactly as wide as the field takes this branch too: 36 characters in a 36-byte name
  // leave no byte for the NUL.
  if (text.size() >= width) {
    PutFieldText(b, offset, width, text.substr(0, width));
    return;
  }
  // The order matters: the text and its blanks go in first, then the NUL replaces the first blank.
  // The other way round the padding would overwrite the NUL.
  PutFieldText(b, offset, width, text);
  PutLeU8(b, offset + text.size(), 0);
}

// The point is left out, so the kludge lines built from this carry zone, net and node, and a point
// shows up in the header fields alone.
std::string NetText(int16_t zone, int16_t net, int16_t node) {
  return NumberText(zone) + ":" + NumberText(net) + "/" + NumberText(node);
}

}  // namespace

// The pointers are to string literals, so the result may be kept and copied freely. The empty
// names at the end serve a value outside the enum.
MessageNames NamesOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kQuery:
      return {"KESTRIX Query Processor V 1.0", "KESTRIX Query Processor V 1.0.0", "PID: Query v1.00 varny100"};
    case MessageKind::kReply:
      return {"KESTRIX Query V 1.0", "KESTRIX Query V 1.0.0", "PID: Query v1.00 varny100"};
    case MessageKind::kAnnounce:
      return {"Velmark KESTRIX Announcer V 2.0", "KESTRIX V 7.0.0", "PID: Velmark v2.00 varny100"};
    case MessageKind::kDataAnnounce:
      return {"Velmark KESTRIX Data Announcer V 2.0", "KESTRIX V 7.0.0", "PID: Velmark v2.00 varny100"};
  }
  return {"", "", ""};
}

std::string StoredMessageBytes(const StoredMessage& m) {
  std::string header(kHeaderSize, '\0');
  std::span<char> b(header.data(), header.size());
  PutNameField(b, 0, 36, m.fromName);
  PutNameField(b, 36, 36, m.toName);
  PutNameField(b, 72, 72, m.subject);
  // Cut to 19 characters so that the 20th byte of the field stays a blank.
  PutFieldText(b, 144, 20, std::string_view(m.date).substr(0, 19));
  PutLeI16(b, 164, 0);
  // The fields do not keep one order: node and point have the destination first, net has the
  // origin first. Swapping two lines here would still give a file of the right size.
  PutLeI16(b, 166, m.destination.node);
  PutLeI16(b, 168, m.origin.node);
  PutLeI16(b, 170, 0);
  PutLeI16(b, 172, m.origin.net);
  PutLeI16(b, 174, m.destination.net);
  PutLeI16(b, 176, m.destination.zone);
  PutLeI16(b, 178, m.origin.zone);
  PutLeI16(b, 180, m.destination.point);
  PutLeI16(b, 182, m.origin.point);
  PutLeI16(b, 184, 0);
  PutLeU16(b, 186, kAttachAttributes);
  PutLeI16(b, 188, 0);

  std::string out = header;
  // The literal is split after the control byte because a hex escape takes every hex digit that
  // follows: written in one piece, the F of FLAGS would become part of the escape.
  out += "\x01" "FLAGS KFS \r\n";
  out += "\x01" "MSGID: " + NetText(m.origin.zone, m.origin.net, m.origin.node) + " " + m.msgIdSerial + "\r\n";
  // INTL names the destination first, then the origin: a message from 1:234/56 to 2:5/6 gives
  // "INTL 2:5/6 1:234/56".
  out += "\x01" "INTL " + NetText(m.destination.zone, m.destination.net, m.destination.node) + " " +
         NetText(m.origin.zone, m.origin.net, m.origin.node) + "\r\n";
  out += "\x01" + m.pid + "\r\n";
  return out;
}

// A month outside 0 to 11 is written as Jan, which keeps the table index in range. The year is
// reduced to 0 to 99 even when negative: tm_year 100 is 2000 and gives "00".
std::string FormatFidoDate(const std::tm& t) {
  int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  int year = ((t.tm_year + 1900) % 100 + 100) % 100;
  return TwoDigits(t.tm_mday) + " " + kMonths[month] + " " + TwoDigits(year) + "  " + TwoDigits(t.tm_hour) + ":" +
         TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec);
}

std::string MakeMsgIdSerial(const std::function<double()>& draw) {
  std::string serial;
  for (int i = 0; i < 8; ++i) {
    double r = draw();
    // With 37 steps for 36 characters, k runs from 0 to 36 and k - 1 is the index: r = 0.03 gives
    // 1.11, so k = 1 and "1"; r = 0.999 gives k = 36 and "z". A draw outside [0, 1) is treated as
    // k = 0. As both 0 and 24 end at "n", that letter comes up twice as often as another.
    int k = static_cast<int>(r * 37);
    if (k < 0 || k > 36) k = 0;
    if (k == 0) k = 24;
    serial += kSerialAlphabet[k - 1];
  }
  return serial;
}

std::string MakeMsgIdSerial() {
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(time(nullptr)));
  static std::uniform_real_distribution<double> uniform(0.0, 1.0);
  return MakeMsgIdSerial([] { return uniform(rng); });
}

std::string AttachPathProblem(std::string_view data_path) {
  std::string path(data_path);
  if (path.find(' ') != std::string::npos)
    return "the data directory \"" + path +
           "\" holds a blank: a file-attach subject cannot carry it (the mailer splits the subject at blanks)";
  // The 1 is the separator between directory and name. A directory of 58 characters gives 58 + 1 +
  // 12 = 71 and passes; 59 is refused.
  if (path.size() + 1 + kAttachNameWidth > kAttachPathWidth)
    return "the data directory " + path + " is too long for a file-attach subject (at most " +
           NumberText(static_cast<int64_t>(kAttachPathWidth - 1 - kAttachNameWidth)) + " characters)";
  return "";
}

std::optional<int> NextMessageNumber(const std::string& dir) {
  std::string where = dir.empty() ? "." : ResolvePath(dir);
  // Asked before listing, since ListFiles gives an empty list for a missing directory, which would
  // pass for an empty one and yield number 2.
  if (access(where.c_str(), R_OK | X_OK) != 0) return std::nullopt;
  int highest = 0;
  for (const std::string& name : ListFiles(dir, "*.msg")) {
    // The pattern guarantees that the last four characters are ".msg" in some case, so cutting
    // them off cannot go below zero.
    int32_t n = LeadingDigits(TrimLeft(std::string_view(name).substr(0, name.size() - 4)));
    if (n >= 1 && n <= kMaxMessageNumber && n > highest) highest = n;
  }
  // With 32767.msg present this is 32768; PutNext then finds no number to try and reports that.
  return std::max(highest + 1, kFirstMessageNumber);
}

std::string MessageFileName(int n) { return NumberText(n) + ".msg"; }

// Members are initialised in the order the class declares them, and the later ones read dir_, so
// dir_ has to stay declared first.
NetmailWriter::NetmailWriter(std::string dir)
    : dir_(std::move(dir)),
      where_(ResolvePath(dir_)),
      next_(NextMessageNumber(dir_)),
      names_(std::make_unique<FreeNames>(dir_)) {
  if (!next_) error_ = "Cannot read the netmail directory " + dir_ + ": " + std::strerror(errno);
}

// Defined here because the header only declares FreeNames, and unique_ptr needs the complete type
// to delete it.
NetmailWriter::~NetmailWriter() = default;

namespace {

// Whether a file named as path ("dir/17.msg") exists with its extension in
// capitals ("17.MSG"), as tools of DOS descent write it.
bool CapitalSpellingExists(const std::string& path) {
  // The path must end in three lower-case letters, as those from MessageFileName do. lstat does
  // not follow links, so a dangling link also counts as a taken name.
  std::string p = path;
  for (size_t i = p.size() - 3; i < p.size(); ++i) p[i] = static_cast<char>(p[i] - 'a' + 'A');
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<int> NetmailWriter::PutNext(const std::function<int(const std::string& path)>& put) {
  if (!next_) return std::nullopt;
  const std::string& where = where_;
  while (*next_ <= kMaxMessageNumber) {
    // Counted up before the attempt, so that every way of passing a number over moves on to the
    // next one.
    int n = (*next_)++;
    std::string path = JoinPath(where, MessageFileName(n));
    // A file of that number in any case ("17.MSG") is someone else's message:
    // the names were read once (in every case), one made since is found as
    // the link or rename refuses to replace it, or as "17.MSG"; a program that
    // makes "17.Msg" meanwhile is not looked for.
    if (names_->Taken(MessageFileName(n)) || CapitalSpellingExists(path)) continue;
    const int err = put(path);
    if (err == EEXIST) {
      names_->MarkTaken(MessageFileName(n));
      continue;
    }
    // Any other error would likely meet the next number too, so the search stops. The number is
    // given back: if 17 fails, the next call tries 17 again.
    if (err != 0) {
      error_ = "Cannot write " + path + ": " + std::strerror(err);
      --*next_;
      return std::nullopt;
    }
    names_->MarkTaken(MessageFileName(n));
    return n;
  }
  error_ = "No free message number left in " + dir_ + " (32767 is the highest); let the mailer send the waiting messages first";
  return std::nullopt;
}

std::optional<int> NetmailWriter::Write(const StoredMessage& m) {
  if (!next_) return std::nullopt;
  const std::string bytes = StoredMessageBytes(m);
  // The file is whole before it gets a number. It is made without a name
  // (O_TMPFILE), so a writer stopped before the link leaves nothing behind;
  // where the file system cannot, under a hidden name no mailer scans.
  std::string temp;
  int fd = open(where_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kDataFileMode);
  // Any failure leads to the named file, not just a lacking O_TMPFILE; if the directory itself is
  // the trouble, the second open fails as well and its reason is reported.
  if (fd < 0) {
    temp = StagedPath("kxnetmail." + NumberText(getpid()));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (fd < 0) {
      error_ = "Cannot create " + temp + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  // The unnamed file is reached through its descriptor's entry in /proc, a link that linkat must
  // follow. So fd has to stay open until PutNext is done.
  const std::string source = temp.empty() ? "/proc/self/fd/" + NumberText(fd) : temp;
  std::optional<int> n;
  if (!WriteAllFd(fd, bytes)) {
    error_ = "Cannot write a message in " + dir_ + ": " + std::strerror(errno);
  } else {
    n = PutNext([&](const std::string& path) {
      return linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), temp.empty() ? AT_SYMLINK_FOLLOW : 0) == 0
                 ? 0
                 : errno;
    });
  }
  // Closing an unnamed file that was not linked discards it. In the other case the hidden name
  // goes, and N.msg stays as the file's remaining name.
  close(fd);
  if (!temp.empty()) unlink(temp.c_str());
  return n;
}

std::string NetmailWriter::StagedPath(const std::string& name) const {
  return JoinPath(where_, "." + name + ".tmp");
}

// Takes the full path from StagedPath, not the bare name. No number is used up until Place.
bool NetmailWriter::Stage(const StoredMessage& m, const std::string& staged) {
  if (!WriteAtomic(staged, StoredMessageBytes(m))) {
    error_ = "Cannot write " + staged + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<int> NetmailWriter::Place(const std::string& staged) {
  return PutNext([&](const std::string& path) {
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the file system or the kernel lacks the exclusive rename. Everything
    // else goes back to PutNext, which skips the number on EEXIST and stops otherwise. The link
    // below also fails with EEXIST on a taken name, so this way replaces no message either.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: linked, then unlinked.
    if (link(staged.c_str(), path.c_str()) != 0) return errno;
    unlink(staged.c_str());
    return 0;
  });
}

}  // namespace kx
