// kxanswer's note of how far it got with the query it is answering, so that a
// run stopped at any instant and started again mails every reply once and
// leaves no reply file without its message.
//
// Replies are made in blocks. The note, kxanswer.run in the data directory, is
// added to before a block's reply files are made (phase 1) and again once
// they all are (phase 2), after which their messages are written. It is a
// log of lines, each ending in CR LF:
//   KXANSWER 2
//   then, in the order they were noted:
//   S <digest> <fixed next> <free-form next> <phase>[ <kind> <at> <name>]...
//     the state of the query under way: the SHA-256 of the query file
//     (hexadecimal; "-" between queries); fixed-record matches below the
//     record number "fixed next" and free-form matches starting below the
//     byte offset "free-form next" are answered; the phase is 0 between
//     blocks, 1 while the block's reply files are made and 2 while their
//     messages are written; then for each reply of the block: F (a fixed
//     record) or R (a free-form record), its record number or byte offset,
//     and the name of its reply file
//   Q <digest> <replies>
//     a query the run has answered, and how many replies it had
// The last S line is the state; the Q lines add up. Each note is one write
// at the end of the file; a last line without its CR LF is one a stopped run
// was writing, and is passed by. A run starts the log afresh (in one step:
// written to kxanswer.run.new and swapped with it) when it writes its first
// note, and again when the log has grown long, with the queries answered so
// far and the state. (The note of an earlier version, a "KXANSWER 1" block of
// lines, is still read.)
//
// A stopped run's phase 1 block is made again from the start (its reply files
// removed); of a phase 2 block, a reply whose message exists, or that the
// mailer has already taken (its file is gone), is answered, and the others get
// their message. A query is deleted once the note counts it answered; at the
// end of the run the answered queries' digests go into the applied store (see
// applied_store.h) in one change and the note is removed. A query whose digest
// is stored, or noted, is not answered again.
//
// The note is not synced: it survives the program being killed, not a power
// cut (after which the reply files and messages may be lost as well).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

inline constexpr const char* kAnswerProgressName = "kxanswer.run";

struct AnswerProgress {
  // One reply of the block under way.
  struct Reply {
    bool fixed = true;  // a fixed record, else a free-form one
    int64_t at = 0;     // its record number or byte offset
    std::string name;   // its reply file in the data directory
    bool operator==(const Reply&) const = default;
  };
  std::string query;      // the query file's digest, hexadecimal; "-" for none
  int64_t fixedNext = 0;  // fixed matches with a lower record number are answered
  int64_t freeNext = 0;   // free-form matches at a lower offset are answered
  int phase = 0;          // 0, 1 or 2 as above
  std::vector<Reply> block;
  // The queries answered so far and their reply counts, not yet in the store.
  std::vector<std::pair<std::string, uint64_t>> answered;
  bool operator==(const AnswerProgress&) const = default;
};

// The digest of 64 hexadecimal digits, or nullopt.
std::optional<std::array<unsigned char, 32>> DigestFromHex(std::string_view hex);

// The text of a note started afresh with p, and the note of a text (nullopt
// when it is not one).
std::string EncodeAnswerProgress(const AnswerProgress& p);
std::optional<AnswerProgress> DecodeAnswerProgress(std::string_view text);
// The line that notes p's state (its answered queries aside).
std::string AnswerStateLine(const AnswerProgress& p);

// The note of a run, written as the top says.
class AnswerProgressLog {
 public:
  explicit AnswerProgressLog(std::string path) : path_(std::move(path)) {}
  ~AnswerProgressLog();
  AnswerProgressLog(const AnswerProgressLog&) = delete;
  AnswerProgressLog& operator=(const AnswerProgressLog&) = delete;

  // Notes p's state, with answered the queries answered so far (a list that
  // only grows); false with errno set. The note is started afresh the first
  // time, and once it has grown past kRestartAfter bytes, or past twice its
  // size when it was last started, whichever is more.
  bool Note(const AnswerProgress& p, const std::vector<std::pair<std::string, uint64_t>>& answered);
  // Removes the note and the scratch file beside it (path + ".new").
  void Remove();
  // Closes the note, leaving it in place, and removes the scratch file.
  void Close();

  static constexpr size_t kRestartAfter = 256 * 1024;

 private:
  std::string path_;
  int fd_ = -1;
  size_t answered_ = 0;  // answered queries already in the note
  size_t size_ = 0;      // bytes in the note
  size_t restart_at_ = kRestartAfter;  // the size past which it is started afresh
};

// Counts a reply of the block as answered in the note's record counters.
void MarkAnswered(AnswerProgress& p, const AnswerProgress::Reply& r);

// Where a block's files are.
struct BlockPlace {
  std::string dataDir;     // the data directory as found on disk
  std::string dataPath;    // as MAIL.CFG names it (message subjects hold it)
  std::string netmailDir;  // the mailer's netmail directory
  std::string ownFrom;     // the first line of this board's replies, CR LF included
};
// Settles the block a stopped run left under way, as the top says, and makes
// the note's phase 0. Only reply files this board made (their first line is
// ownFrom, or they are empty) are removed or resent; resend writes a reply's
// message (when it is empty, the query being gone, its file is removed
// instead), and removed is told each file removed. False when resend failed.
bool SettleBlock(AnswerProgress& p, const BlockPlace& place, const std::function<bool(const std::string&)>& resend,
                 const std::function<void(const std::string&)>& removed);

// The subjects (the attached files' paths) of the stored messages in
// netmail_dir; messages cut short have none.
std::unordered_set<std::string> AttachedSubjects(const std::string& netmail_dir);
// Removes the empty *.msg files of netmail_dir: messages whose writer was
// stopped between creating and writing them.
void RemoveEmptyMessages(const std::string& netmail_dir);

}  // namespace kx
