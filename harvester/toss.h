// Sighting messages to database records. Another board's poster sends each
// exported record as an echomail message from and to "KESTRIX" whose body is
// the door's export: the subject FIXED carries the ten "+" lines of one
// ufo.dat record, the subject FREE the "+" lines of one fufo.dat record.
//
// A message's "+" lines (the "+" dropped) make its records, with the terminal
// controls another board may have put in them dropped. A FIXED message's first
// ten lines are its first record (fewer leave fields blank), and every further
// whole group of ten is one more; a group of one to nine lines left at the end
// is no record and goes to kxharvest.rej instead. A FREE message holds one
// record from each "Enter By: " line to the next, so that records an older
// poster merged into one message come apart again. The records of a run are
// gathered and go into ufo.dat and fufo.dat, with the store's new entries, as
// one change (see CommitBatches) when the run commits them, and in groups of
// kGroupEntries store entries before that, so that a long packet takes no
// more memory than a short one. Each message's lines are its own: no
// message ever sees another one's.
//
// kxharvest.rej, a text file in the data directory that only grows, holds per
// cut-off message one line "<packet> byte <offset>: <n> lines left over",
// then those n lines as they came (controls dropped), each ended by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/applied_store.h"
#include "common/sha256.h"
#include "common/sighting.h"
#include "harvester/batch_screen.h"
#include "harvester/packet.h"

namespace kx {

// The name both sides of a record message carry.
inline constexpr std::string_view kRecordName = "KESTRIX";

// The run's counters, each starting at 1 and shown before it is raised.
struct TossCounters {
  int64_t messages = 1;
  int64_t freeRecords = 1;
  int64_t fixedRecords = 1;
};

// The lines of a message text: it is cut at CR LF when it holds a CR LF, else
// at CR when it holds a CR, else it has no lines. Text after the last
// separator is no line; a lone CR in CR LF text stays inside its line.
std::vector<std::string_view> TextLines(std::string_view text);

// What a message becomes.
enum class RecordKind { kNone, kFixed, kFree };

// What tossing a message means, worked out from the message alone.
struct TossPlan {
  bool fromRecordName = false;  // the sender (trailing blanks removed) is KESTRIX
  RecordKind kind = RecordKind::kNone;
  // The "+" lines without their "+", in order: the record's lines.
  std::vector<std::string_view> lines;
};

// The plan for one message. A record needs the sender and the recipient, with
// trailing blanks removed, to be exactly "KESTRIX" (case counts), the subject
// with trailing blanks removed "FIXED" or "FREE", and at least one "+" line;
// control lines (first byte 0x01) and lines without "+" never count.
TossPlan PlanToss(const PackedMessage& m);

// The file that takes the lines of FIXED messages that make no whole record.
inline constexpr std::string_view kRejectName = "kxharvest.rej";
// The line of a FREE message that starts each record it holds.
inline constexpr std::string_view kAuthorLead = "Enter By: ";

// The records a message's lines make, each a run of those lines.
struct MessageRecords {
  std::vector<std::vector<std::string_view>> records;
  // FIXED only: the one to nine lines after the last whole group of ten.
  std::vector<std::string_view> leftOver;
};
// What tells a record message from every other: the SHA-256 of its subject
// (trailing blanks removed), CR LF, and each "+" line, "+" and CR LF included.
Digest MessageDigest(const PackedMessage& m, const TossPlan& plan);

// Splits a plan's lines into its records as described at the top.
MessageRecords SplitRecords(RecordKind kind, const std::vector<std::string_view>& lines);

// The fixed-form record made of a message's lines: the first ten, trailing
// blanks removed, fitted to the fields; missing lines leave their fields blank.
SightingRecord SightingFromLines(const std::vector<std::string_view>& lines);
SightingRecord SightingFromLines(const std::vector<std::string>& lines);

// Tosses the messages of a run into the databases of one data directory and
// shows each on the screen.
class Tosser {
 public:
  // data_dir holds ufo.dat and fufo.dat. With a store, a record message it
  // holds is passed by, and so is each record whose identity (see
  // record_identity.h) it holds or that an earlier record of the run had;
  // each message and record gathered is added to it (and written by the
  // Commit given that store).
  Tosser(BatchScreen& screen, const std::string& data_dir, AppliedStore* store = nullptr);
  Tosser(const Tosser&) = delete;
  Tosser& operator=(const Tosser&) = delete;
  // How many store entries a run gathers before it commits them (and their
  // records) as one change of their own.
  static constexpr size_t kGroupEntries = 4096;

  // One message of the named packet: shown, counted and, when it is a record
  // message, its records gathered (and committed with the group before them
  // once the store holds kGroupEntries new entries). False only when a record
  // was due but could not be kept, or a group could not be committed.
  bool Toss(const PackedMessage& m, std::string_view packet);
  // Stores the gathered records in ufo.dat and fufo.dat, the lines for
  // kxharvest.rej, and the added entries of the store given (else of the
  // Tosser's own), as one change (see CommitBatches). False (shown on the
  // screen) when they could not be stored: nothing was then.
  bool Commit(AppliedStore* store = nullptr);
  const TossCounters& counters() const { return counters_; }

 private:
  // Shows why a record could not be stored (errno).
  void ShowStoreError();

  BatchScreen& screen_;
  AppliedStore* store_;
  TossCounters counters_;
  AppendBatch fixed_;  // the run's records for ufo.dat
  AppendBatch free_;   // and for fufo.dat
  AppendBatch rejects_;  // and for kxharvest.rej
};

}  // namespace kx
