// The parts of one kxrelay run, shared by its three files: relay_run.cc (the
// configuration, the work area, packing and sending), relay_outbound.cc (this
// board's queued records) and relay_inbound.cc (bundles from other boards).
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/applied_store.h"
#include "common/archiver.h"
#include "common/bounded_unpack.h"
#include "common/process.h"
#include "interbbs/batch_console.h"
#include "interbbs/exchange.h"
#include "interbbs/mail_config.h"
#include "interbbs/netmail.h"
#include "interbbs/relay_run.h"

namespace kx {
namespace relay {

inline constexpr ConsoleColour kInfo{3, 0};
inline constexpr ConsoleColour kMessage{11, 0};
// The longest file name that still fits the 72-byte subject after the path.
inline constexpr size_t kSubjectWidth = 72;
// A received member larger than this is not read (about 320,000 records).
inline constexpr size_t kMaxMemberBytes = 64u << 20;
inline constexpr size_t kMaxSeenByBytes = 4096;
// A received bundle whose directory lists more than this in all is not unpacked.
inline constexpr uint64_t kMaxBundleBytes = 4 * static_cast<uint64_t>(kMaxMemberBytes);
// What an unpacking may write beyond the sizes the directory lists: the file
// system's blocks, for each member and once more for the whole.
inline constexpr uint64_t kUnpackSlackBytes = 1u << 20;
// How deep a received bundle's directories are searched for the members.
inline constexpr int kMaxMemberDepth = 8;
// How long a claimed queue file may stay locked by a writer that was in the
// middle of an append when it was claimed.
inline constexpr int kClaimWaitMs = 10000;
// How wide one field of a received sender address may be.
inline constexpr size_t kAddressFieldWidth = 16;

// Names inside a state directory.
inline constexpr const char* kMembersDir = "members";  // the bundle's members, as packed
inline constexpr const char* kClaimDir = "claim";      // outbound: the queue files as claimed
inline constexpr const char* kUnpackDir = "x";         // inbound: the raw unpacked bundle
inline constexpr const char* kSenderFile = "SENDER";   // inbound: the sender's four lines
inline constexpr const char* kSourceFile = "SOURCE";   // inbound: the received bundle; marks the state complete
inline constexpr const char* kFixedDoneFile = "FIXED.DONE";  // inbound: records of UFO.TMP tossed so far
inline constexpr const char* kFreeDoneFile = "FREE.DONE";    // inbound: FUFO.TMP tossed
inline constexpr const char* kBundleFile = "BUNDLE";   // the name of the bundle placed for the mailer
inline constexpr const char* kSentFile = "SENT";       // the boards messaged so far, one a line
inline constexpr const char* kStagedFile = "STAGED";   // the boards whose message was staged, one a line
inline constexpr const char* kZipName = "BUNDLE.ZIP";  // the archive while it is made
inline constexpr const char* kOutPrefix = "out.";
inline constexpr const char* kInPrefix = "in.";
inline constexpr const char* kGonePrefix = "gone.";  // a finished state on its way out

// The local time of a moment.
std::tm LocalTime(std::time_t t);
// Bytes below 0x20 and DEL dropped, then cut to width: text from another board
// never puts terminal controls on the console.
std::string Printable(std::string_view s, size_t width);
// An address as the four lines of SEENBY.DAT.
std::string SeenByText(const FidoAddress& a);
// Two boards are the same when their numbers are; addresses whose numbers do
// not fit are compared by their display forms without trailing blanks.
bool SameBoard(const FidoAddress& a, const FidoAddress& b);

// One run: what it was given, what it found, and each step as a method.
class RelayRun {
 public:
  RelayRun(BatchConsole& console, const RelayOptions& options, RelaySummary& summary)
      : console_(console), options_(options), summary_(summary), work_(options.workDir) {}
  ~RelayRun();
  int Run();

 private:
  enum class Sent { kDone, kPackFailed, kStopped };

  // ---- the run's frame (relay_run.cc)
  bool Fail(const std::string& why);
  void Problem(const std::string& text);
  std::string Local(std::string_view name) const { return JoinPath(work_, name); }
  bool LoadConfig();
  // One run at a time works in the data directory's work area.
  bool LockWorkArea();
  bool LoadNodes();
  std::optional<std::string> MakeState(const char* prefix);
  // Removes a finished state. It is first renamed out of its kind, so a run
  // stopped while removing it leaves nothing that looks like work to resume.
  void DiscardState(const std::string& state);
  // Removes what stopped runs left of finished states.
  void RemoveDiscarded();
  // The state directories a stopped run left, of one kind, oldest first.
  std::vector<std::string> Leftovers(std::string_view prefix) const;
  // Packs the state's members into a new bundle in the data directory under a
  // free stamp name (never replacing or adding to a file that exists).
  std::optional<std::string> Pack(const std::string& state);
  // Moves the state's packed archive into the data directory: under the name
  // BUNDLE holds when it is free, else under a free stamp name, which BUNDLE
  // notes before the move, so a run stopped anywhere never makes a second copy.
  std::optional<std::string> Place(const std::string& state, const std::string& noted);
  // Sends the bundle to one board: its message is staged whole in the netmail
  // directory, noted in the state's STAGED file, then renamed into a free
  // N.msg. A board staged_notes names is only renamed in when its staged
  // file is still there (a stopped run's): it is never messaged twice.
  bool Send(NetmailWriter& writer, const std::string& state, MessageKind kind, const std::string& bundle,
            const FidoAddress& to, const std::vector<std::string>& staged_notes);
  // Sends a state's members to every board of node.dat (but the sender, and but
  // the boards a stopped run already sent them to): one bundle, one message a
  // board. Each board sent to is written down before the next, so a stopped
  // run's successor sends to the rest only.
  Sent Dispatch(NetmailWriter& writer, const std::string& state, MessageKind kind,
                const std::optional<FidoAddress>& sender);

  // ---- outbound (relay_outbound.cc)
  // The claimed queue files of an outbound state, for one member, in claim order.
  static std::vector<std::string> Claims(const std::string& state, std::string_view member);
  // Puts claimed queue files back in front of whatever the door queued since:
  // when the queue is absent the claim is simply renamed back; otherwise the
  // queue is locked (as the door's appends lock it) and replaced by the claimed
  // records followed by the queued ones. False with the reason shown.
  bool Requeue(const std::vector<std::string>& claims, const char* queueName);
  // Puts an outbound state's claims back into the queue and removes the state
  // when that worked.
  bool RequeueState(const std::string& state);
  // A stopped run's outbound work: sent on when its bundle was made, put back
  // into the queue otherwise.
  bool ResumeOutbound(NetmailWriter& writer);
  // Renames each queue file matching pattern into the state's claim directory.
  // Writers that opened the file before the rename finish under its lock, which
  // the claim waits for; writers after it create a new queue file.
  bool Claim(const std::string& state, const char* pattern, const char* member);
  // The claims of one member joined into the member file; false on failure.
  bool BuildMember(const std::string& state, const char* member);
  // Notes this board's own batch in the store, so that it is never tossed
  // here when other boards send it round again.
  void NoteOwnBatch(const std::string& state);
  bool Outbound();

  // ---- inbound (relay_inbound.cc)
  // Renames a received bundle to a free .BAD name in the inbound directory, so
  // that it is kept for the sysop and later runs pass it by.
  void SetAside(const std::string& name, const std::string& why);
  // Unpacks a bundle whose directory this program read into dir with the
  // PKUNZIP archiver, stopped once dir holds more than `limit` bytes. Info-ZIP
  // unzip's status 1 (warnings only) counts as unpacked: of such an archive
  // its warnings are members it declined to write (a path it stripped, a
  // method it lacks), which the member checks then miss.
  UnpackResult Unpack(const std::string& archive, const std::string& dir, const std::vector<std::string>& templ,
                      int64_t limit);
  // Unpacks one received bundle into a state directory of its own and keeps
  // only its checked members there; then tosses and sends it on.
  bool Receive(NetmailWriter& writer, const std::string& name);
  // Checks an unpacked bundle and writes its members into the state: the
  // sender, the whole fixed records, the whole free-form records, and this
  // board's own SEENBY.DAT. Returns why the bundle is refused, or ""; *here
  // is set when this board, not the bundle, failed (a write of the state).
  std::string Stage(const std::string& state, const std::string& raw, const ProcessResult& unpacked, bool* here);
  // The staged records of a state as they are tossed, and their digest.
  struct StagedRecords {
    std::string fixed;            // whole fixed records, controls dropped (empty when fixedAsIs)
    bool fixedAsIs = false;       // the member's whole records need no cleaning
    int64_t fixedBytes = 0;       // then: how many bytes of the member they are
    std::vector<std::string> free;  // free-form lines, controls dropped, with CR LF
    Digest digest{};
    // The identity of each whole fixed record and of each free-form record, in order.
    std::vector<Digest> fixedIds, freeIds;
  };
  // The identities are left out when skip_ids says so of the batch's digest.
  std::optional<StagedRecords> ReadStaged(const std::string& state,
                                          const std::function<bool(const Digest&)>& skip_ids = {});
  // The store's value that marks a batch as tossed by this state.
  static uint64_t StateMark(const std::string& state);
  // Tosses the staged records into ufo.dat and fufo.dat and notes the batch in
  // the store, all as one change; a record whose identity the store holds (or
  // that an earlier record of the batch had) is passed by, the others' are
  // added in the same change. Sets *held when the store already had the
  // batch from elsewhere (it is then neither tossed nor sent on). False after a Fail.
  bool Toss(const std::string& state, bool* held);
  // Tosses a staged bundle, deletes the received file (when it is still the
  // same file) and sends the records on to every board but the sender.
  bool Finish(NetmailWriter& writer, const std::string& state);
  // A stopped run's inbound work: finished when it was staged whole, dropped
  // otherwise (the received bundle is then still in the inbound directory).
  bool ResumeInbound(NetmailWriter& writer);
  bool Inbound();

  BatchConsole& console_;
  const RelayOptions& options_;
  RelaySummary& summary_;
  std::string work_;     // the data directory, absolute once MAIL.CFG is read
  std::string inbound_;  // the inbound directory as it exists on disk
  std::string area_;     // the work area inside the data directory
  int lockFd_ = -1;
  MailConfig config_;
  NetNumbers own_;
  ArchiverTable loaded_;
  const ArchiverTable* archivers_ = nullptr;
  std::optional<std::vector<FidoAddress>> nodes_;
  std::unique_ptr<AppliedStore> store_;
};

}  // namespace relay
}  // namespace kx
