// kxsent: runs the tosser's netmail scan and tidies up after it.
//
// The tosser (crashmail) exports our file-attach messages by copying each
// attached file into its outbound directory and listing the copy in the
// board's flow file with "^" (the mailer deletes it once sent). It ignores
// FLAGS KFS, so the file in the data directory stays behind: a query would be
// mailed again by the next kxanswer run, and a reply made for another board
// would wait in the data directory for a caller of the same name. It also
// copies a file attached to several messages once, and lists that one copy
// in every board's flow file (of every zone's outbound directory), so the
// first board sent to deletes it for the rest.
//
// A run therefore (1) notes the Local file-attach messages of the netmail
// directory whose files lie in the data directory, (2) runs the scan, and,
// when it succeeded, (3) removes the noted files whose every message is gone
// (or marked Sent), (4) gives each flow-file line that shares a "^" file
// with another line a hard link of its own, the first line too, and (5)
// lists each board's loose netmail packet, and renames each listed echomail
// bundle, under a name of this board (packet_names.h).
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Attribute bits of a stored message.
inline constexpr unsigned kMsgSent = 0x0008;
inline constexpr unsigned kMsgFileAttached = 0x0010;
inline constexpr unsigned kMsgLocal = 0x0100;

// A message of ours waiting in the netmail directory, and the data-directory
// file it attaches (absolute, as on disk).
struct PendingAttach {
  std::string message;  // file name in the netmail directory, e.g. "2.msg"
  std::string file;
};

// The Local file-attach messages (*.msg, any case) of netmail_dir that are not
// yet Sent and whose attached file is a plain file directly in data_dir.
// Unreadable or short messages are passed by.
std::vector<PendingAttach> PendingAttaches(const std::string& netmail_dir, const std::string& data_dir);

// Removes each noted file whose messages have all left netmail_dir or been
// marked Sent, unless a message still waiting attaches it. Returns the files removed.
std::vector<std::string> RemoveSentFiles(const std::vector<PendingAttach>& noted, const std::string& netmail_dir,
                                         const std::string& data_dir);

// A noted message as it was before the scan.
struct SavedMessage {
  std::string message;  // file name in the netmail directory
  std::string file;     // the data-directory file it attaches
  std::string bytes;    // the whole message
};

// crashmail deletes a message whose file it could not copy whole or list (a
// full disk leaves a short copy, or a whole one, and no flow line). For each
// saved message that is gone while an outbound holds a copy of its file of
// another size than the original or that no flow line names (nor a
// NAME.orphan beside it awaits: crashmail lists that one later), and whose
// board's flow files list no whole copy of it (nor is that board's session
// under way), the message is written back into netmail_dir (under its name,
// else a free number) so that the next scan exports it again and the original
// stays; the copies no flow line names (and no NAME.orphan awaits) of a file
// a message still attaches are removed.
// Returns the names of the messages written back.
std::vector<std::string> RestoreUncopiedAttaches(const std::vector<SavedMessage>& saved, const std::string& netmail_dir,
                                                 const std::vector<std::string>& outbounds);

// In the flow files (*.?lo) of the outbound directories (one per zone:
// outbound, outbound.003, ...), every "^" line naming a file that another "^"
// line names (of this or another flow file, in this or another of the
// directories), the first too, gets a hard link of its own in kxsent.<flow
// stem>/ beside its flow file and is rewritten to send that link: a session
// with any of the boards may start at any moment and delete the file it
// sends. So does a line whose file has a NAME.orphan beside it (crashmail
// lists it for a board that was busy at a later run). A shared file no line
// names any more then goes, unless a NAME.orphan waits for it; such files
// are noted in kxsent-shared.lst in the first outbound before any line stops
// naming them, so a run stopped before removing them leaves the note, and
// the next run removes them as this one would have. Each flow
// file is rewritten whole under its .bsy lock (a board whose session is under
// way keeps its line); the waits for the mailer's locks take at most
// busy_wait_ms in all, so that a run ends within a known time.
// Empty kxsent.* directories are removed first; a directory named twice is
// read once. A link in them that no flow line names (a run stopped before it
// rewrote the line) is sent by a "^" line of its board whose file of that
// name is gone, and removed otherwise. Returns the number of lines rewritten in each directory, in
// order; problems are appended to *problems.
// A "^" line whose file is gone (a session sent the shared copy to another
// board and deleted it) gets a link to the file of that name in originals
// (name -> data-directory path) when there is one.
std::vector<int> SeparateSharedFlowFiles(const std::vector<std::string>& outbounds, int busy_wait_ms,
                                         std::vector<std::string>* problems,
                                         const std::map<std::string, std::string>& originals = {});

// What one run is told.
struct SentOptions {
  std::string workDir = ".";           // the data directory, holding MAIL.CFG
  std::vector<std::string> outbounds;  // the mailer's outbound directories
  std::vector<std::string> scan;       // the scan command, e.g. {"crashmail", "SCAN"}
  int busyWaitMs = 30000;
};

// Echomail the tosser packed and never listed: a crashmail stopped between
// making a bundle (or a packet) in its outbound and writing the flow-file line
// that sends it leaves the file there, and no later run sends it. Such a file
// is listed in the flow file of the board its first packet is addressed to.
// A FidoNet packet (FTS-0001, type 2+) begins with a 58-byte header of
// little-endian 16-bit words; the destination is read from these:
//   offset  2  destination node
//   offset 22  destination net
//   offset 36  destination zone (QMail's words; 0 when not set)
//   offset 48  destination zone (type 2+; 0 when not set)
inline constexpr size_t kPacketHeaderSize = 58;

// The board a packet is addressed to.
struct PacketDestination {
  int zone = 0, net = 0, node = 0;
};

// The destination in a packet header (zone from offset 48, else 36), or
// nullopt for a header that is too short or names no zone.
std::optional<PacketDestination> ReadPacketDestination(std::string_view header);

// In each outbound directory, each echomail bundle (8 hex digits, .MO0 to
// .SU9 in any case) or packet (*.pkt) at its top that no flow line of any of
// them names (and that has no second name: a link kxsent made) gets a "^"
// line in the flow file of the board its first packet
// is addressed to (point 0): in the directory for that zone (OUTBOUND.ZZZ,
// the zone in hex), else in the first one (the default zone's), under the flow
// file's .bsy lock within busy_wait_ms. A bundle's first packet is read with
// `unzip -p`. One whose (first) packet is empty carries nothing: it is removed
// and appended to *removed. Returns the files listed; problems are appended
// to *problems.
std::vector<std::string> ListUnlistedMail(const std::vector<std::string>& outbounds, int busy_wait_ms,
                                          std::vector<std::string>* removed, std::vector<std::string>* problems);

// The attaches noted before a scan, kept in the data directory until the scan
// has succeeded (one "message<TAB>file" line each): a scan killed after it
// exported some of them leaves their originals to the next run.
inline constexpr const char* kNotedFile = "kxsent.noted";
// kxanswer's note, in the data directory, of the queries it is writing
// messages for (one name a line). A run stopped or failed before every board
// had its message leaves it, and the original of each query it names stays
// for the next kxanswer run, which mails it to every board again (a board
// passes by a query it has answered).
inline constexpr const char* kMailingNote = "kxanswer.mailing";

// The whole run, logging one line per action to log. The scan starts once
// no outbound holds a busy flag of the mailer's; that wait and the flow files'
// share busyWaitMs. The flow files are separated, and the loose netmail packets
// named, after a failed scan too. Returns the scan's exit
// status when it failed (nothing is then removed), 2 for a bad MAIL.CFG or an
// empty command, 1 when a problem was logged, else 0.
int RunSentCleanup(const SentOptions& options, std::FILE* log);

}  // namespace kx
