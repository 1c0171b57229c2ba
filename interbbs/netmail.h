// File-attach netmail for the FidoNet mailer: one stored message (a numbered
// N.msg file in the netmail directory) per file sent. The message carries no
// text of its own: the subject names the file, four kludge lines follow.
//
// Layout (integers 16-bit little-endian):
//   0 from name 36 | 36 to name 36 | 72 subject 72   (text, NUL, blanks; a text
//                                                     that fills the field has no NUL)
//   144 date 20 ("dd Mon yy  hh:mm:ss" + blank)
//   164 times read | 166 dest node | 168 orig node | 170 cost | 172 orig net |
//   174 dest net | 176 dest zone | 178 orig zone | 180 dest point | 182 orig point |
//   184 reply to | 186 attribute 0x0191 | 188 next reply
//   190 ^AFLAGS KFS, blank, CR LF
//       ^AMSGID: z:n/f serial CR LF, ^AINTL dz:dn/df oz:on/of CR LF, ^APID... CR LF, end
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interbbs/mail_config.h"

namespace kx {

class FreeNames;

// Private, FileAttached, KillSent, Local.
inline constexpr uint16_t kAttachAttributes = 0x0191;
// The highest message number a stored message can have.
inline constexpr int kMaxMessageNumber = 32767;
// The first number a message of ours gets: 1.msg is the high-water mark that
// FidoNet tossers keep in a netmail area, never a message to send.
inline constexpr int kFirstMessageNumber = 2;

// What a message is sent for; each kind has its own names.
enum class MessageKind { kQuery, kReply, kAnnounce, kDataAnnounce };

// The from-name, to-name and PID text (without the 0x01) of a kind.
struct MessageNames {
  const char* from;
  const char* to;
  const char* pid;
};
MessageNames NamesOf(MessageKind kind);

// Everything one stored message holds.
struct StoredMessage {
  std::string fromName, toName;
  std::string subject;   // the attached file's path
  std::string date;      // 19 characters from FormatFidoDate
  NetNumbers origin, destination;
  std::string msgIdSerial;  // 8 characters from MakeMsgIdSerial
  std::string pid;          // kludge text after 0x01, e.g. "PID: Query v1.00 varny100"
};

// The message's bytes, exactly as stored.
std::string StoredMessageBytes(const StoredMessage& m);

// "dd Mon yy  hh:mm:ss" for the given local time, e.g. "14 Mar 96  10:15:07".
std::string FormatFidoDate(const std::tm& t);

// Eight characters of "1234567890abcdefghijklmnopqrstuvwxyz": for each, draw()
// gives r in [0, 1), k = whole part of r x 37, and k = 0 counts as 24.
std::string MakeMsgIdSerial(const std::function<double()>& draw);
// The same from a generator seeded once per process, so that serials made in
// the same second still differ.
std::string MakeMsgIdSerial();

// 1 + the largest number in front of ".msg" among the plain files of dir
// (case ignored; a name without a leading number counts 0), at least
// kFirstMessageNumber. Numbers above kMaxMessageNumber are ignored: no message
// of ours can meet them. nullopt when dir cannot be read.
std::optional<int> NextMessageNumber(const std::string& dir);

// The longest attached-file path a subject holds: its 72 bytes less the NUL.
inline constexpr size_t kAttachPathWidth = 71;
// The longest file name sent from the data directory (an 8.3 name).
inline constexpr size_t kAttachNameWidth = 12;
// Why files of this data directory cannot be sent as file attaches, for an
// error at start; empty when they can. The mailer splits a subject at blanks,
// so the path must hold none, and the path + "\" + a 12-character name must
// fit the subject.
std::string AttachPathProblem(std::string_view data_path);

// The file name of message n: "17.msg".
std::string MessageFileName(int n);

// Writes messages into a netmail directory under consecutive free numbers,
// never replacing a file that exists.
class NetmailWriter {
 public:
  // Starts at NextMessageNumber(dir); the directory's names are read once.
  explicit NetmailWriter(std::string dir);
  ~NetmailWriter();
  // False when the directory could not be read at the start.
  bool ok() const { return next_.has_value(); }
  // The number the next message will be written under (when free).
  int next() const { return next_.value_or(0); }
  // Writes m whole beside the messages (a file without a name, or a hidden
  // one) and links it in as the next free N.msg (a taken number is passed
  // over), so that N.msg is whole or absent wherever the writer is stopped;
  // returns its number; nullopt with error() on failure, also when the
  // numbers run out at kMaxMessageNumber.
  std::optional<int> Write(const StoredMessage& m);
  // Writes m whole as `staged`, a file of this directory under a name no
  // mailer takes for a message (".NAME.tmp"), replacing one a stopped writer
  // left; false with error() on failure.
  bool Stage(const StoredMessage& m, const std::string& staged);
  // Renames a staged message into the next free N.msg (never replacing one):
  // in one step, so the staged file is gone exactly when the message is in.
  std::optional<int> Place(const std::string& staged);
  // The path of a staged message named `name` in this directory.
  std::string StagedPath(const std::string& name) const;
  // Why the last call failed.
  const std::string& error() const { return error_; }

 private:
  // Puts a message in under the next free number with put(path), which
  // returns 0 or an errno (EEXIST passes the number over).
  std::optional<int> PutNext(const std::function<int(const std::string& path)>& put);

  std::string dir_;
  std::string where_;  // dir_ as found on disk
  std::optional<int> next_;
  std::unique_ptr<FreeNames> names_;  // every name of the directory, case folded
  std::string error_;
};

}  // namespace kx
