// kxanswer's note of how far it got with the query it is answering, so that a
// run stopped at any instant and started again mails every reply once and
// leaves no reply file without its message.
//
// Replies are made in blocks. The note, kxanswer.run in the data directory, is
// replaced in one step (written to kxanswer.run.new and swapped with it) before a
// block's reply files are made (phase 1) and again once they all are (phase 2),
// after which their messages are written:
//   KXANSWER 1
//   <SHA-256 of the query file, hexadecimal>
//   <fixed-record matches below this record number are answered>
//   <free-form matches starting below this byte offset are answered>
//   <phase: 0 between blocks, 1 making the block's reply files, 2 writing
//    their messages>
//   then one line per reply of the block: F (a fixed record) or R (a free-form
//   record), a blank, its record number or byte offset, a blank, the name of
//   its reply file
//   then one line per query the run has answered: Q, a blank, its digest, a
//   blank, how many replies it had
// Each line ends in CR LF; the digest line is "-" between queries. A stopped
// run's phase 1 block is made again from the start (its reply files removed);
// of a phase 2 block, a reply whose message exists, or that the mailer has
// already taken (its file is gone), is answered, and the others get their
// message. A query is deleted once the note counts it answered; at the end of
// the run the answered queries' digests go into the applied store (see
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

// The note's text, and the note of a text (nullopt when it is not one).
std::string EncodeAnswerProgress(const AnswerProgress& p);
std::optional<AnswerProgress> DecodeAnswerProgress(std::string_view text);
// Replaces the note at path in one step; false with errno set. The note before
// is left in the scratch file beside it (path + ".new").
bool WriteAnswerProgress(const std::string& path, const AnswerProgress& p);
// Removes the scratch file WriteAnswerProgress keeps beside the note at path.
void RemoveAnswerProgressScratch(const std::string& path);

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
