#include "interbbs/answer_run.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/files.h"
#include "common/sha256.h"
#include "common/freeform.h"
#include "common/freeform_search.h"
#include "common/line_stretches.h"
#include "common/sighting.h"
#include "common/record_key_scan.h"
#include "common/sighting_search.h"
#include "common/text.h"
#include "interbbs/answer_freeform.h"
#include "interbbs/answer_progress.h"
#include "interbbs/exchange.h"
#include "interbbs/exchange_names.h"
#include "interbbs/mail_config.h"
#include "interbbs/netmail.h"
#include "interbbs/reply_collect.h"
#include "interbbs/sent_cleanup.h"
#include "interbbs/stamp.h"

namespace kx {
namespace {

constexpr ConsoleColour kMessageColour{7, 0};
// A query is eight short lines; anything past this is not read.
constexpr size_t kMaxQueryBytes = 64 * 1024;
// The width an untrusted caller name is cut to: a name field of a stored message.
// (The search word is searched whole, however long.)
constexpr size_t kCallerWidth = 36;
// Replies made between two notes of the run's progress.
constexpr size_t kReplyBlock = 64;

// One inbound query, checked and cut to its fields.
struct Incoming {
  std::string name;      // file name in the inbound directory
  NetNumbers asker;      // lines 1-4
  std::string caller;    // line 5, printable bytes only, at most kCallerWidth
  std::string key;       // line 8 upper-cased
  std::vector<int64_t> fixedMatches;                   // record numbers in ufo.dat
  std::vector<std::pair<off_t, size_t>> freeMatches;   // byte ranges in fufo.dat
  Digest digest;         // of the query file's bytes
};

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// "mm-dd-yyyy at hh:mm:ss", as a query's line 7 and a reply's line 2.
std::string ReplyDate(const std::tm& t) {
  return TwoDigits(t.tm_mon + 1) + "-" + TwoDigits(t.tm_mday) + "-" + NumberText(t.tm_year + 1900) + " at " +
         TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec);
}

// Bytes below 0x20 and DEL dropped (no terminal controls reach a file or the
// console), then cut to width.
std::string Printable(std::string_view s, size_t width) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (out.size() == width) break;
    out += c;
  }
  return out;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> ReadRange(int fd, off_t at, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return out;
}

class AnswerRun {
 public:
  AnswerRun(BatchConsole& console, const AnswerOptions& options, AnswerSummary& summary)
      : console_(console),
        options_(options),
        summary_(summary),
        work_(options.workDir),
        dataNames_(work_),
        store_(options.workDir, options.now) {}

  int Run() {
    console_.Open(kAnswerTitle);
    console_.Line("");
    console_.Line("Opening Mail.CFG File for information.....", {11, 0});
    if (!LoadConfig()) return 1;
    // A toss stopped mid-way is cut back first, so no reply is made from
    // records that are about to go.
    if (std::string why; !SettleLeftoverChange(work_, &why)) return Fail(why), 1;
    CollectReplies();
    if (!MailOutgoing()) return 1;
    if (!AnswerIncoming()) return 1;
    // A query set aside or a reply left in the inbound needs the sysop.
    if (repliesKept_ > 0)
      console_.Line(NumberText(repliesKept_) + (repliesKept_ == 1 ? " reply" : " replies") + " could not be moved into " +
                        config_.dataPath + " and " + (repliesKept_ == 1 ? "waits" : "wait") + " for the next run",
                    {12, 0});
    if (problems_ > 0) {
      console_.Fail("Finished with " + NumberText(problems_) + (problems_ == 1 ? " problem" : " problems") +
                    ": see the lines above");
      return 1;
    }
    console_.Done();
    return 0;
  }

 private:
  // A file of the data directory: by bare name in ".", else with the directory.
  std::string Local(std::string_view name) const {
    return work_ == "." ? std::string(name) : JoinPath(work_, name);
  }

  bool Fail(const std::string& why) {
    console_.Fail("ERROR: " + why);
    return false;
  }

  bool LoadConfig() {
    auto loaded = ReadMailConfig(Local("MAIL.CFG"));
    if (!loaded.value) return Fail(loaded.error);
    config_ = *loaded.value;
    own_ = *AddressNumbers(config_.ownAddress);
    if (!SameDirectory(config_.dataPath, options_.workDir))
      return Fail("MAIL.CFG names " + config_.dataPath +
                  " as the data directory; kxanswer must run there (it is not the current directory)");
    if (std::string why = AttachPathProblem(config_.dataPath); !why.empty()) return Fail(why);
    if (std::string why = DirectoryProblem(config_.inboundPath); !why.empty())
      return Fail("the inbound directory " + why);
    work_ = config_.dataPath;
    workResolved_ = ResolvePath(work_);
    namer_.emplace(config_.ownAddress, workResolved_, options_.now, kReplyBlock);
    return true;
  }

  // The store, read once for both phases that use it.
  bool LoadStore() {
    if (!storeLoaded_) storeLoaded_ = store_.Load();
    return storeLoaded_;
  }

  // Replies for this board's callers (reply_collect.h): a copy of one
  // collected before is passed by.
  void CollectReplies() {
    console_.Line("Checking for Incoming Query Replies...", {13, 0});
    if (!LoadStore()) {
      ++problems_;
      console_.Problem("Replies are not collected: " + store_.error());
      return;
    }
    ReplyPlace place{workResolved_, config_.dataPath, ResolvePath(config_.inboundPath), config_.inboundPath};
    ReplyCount n = kx::CollectReplies(console_, place, store_, dataNames_);
    summary_.repliesCollected += n.collected;
    summary_.repliesPassed += n.passed;
    problems_ += n.kept;
    repliesKept_ += n.kept;
  }

  bool LoadNodes() {
    if (nodes_) return true;
    auto loaded = ReadNodeList(Local("node.dat"));
    if (!loaded.value) return Fail(loaded.error);
    nodes_ = *loaded.value;
    return true;
  }

  // Writes one file-attach message and shows its lines; false on failure.
  bool Send(NetmailWriter& writer, MessageKind kind, const std::string& file, const NetNumbers& to,
            const std::string& toDisplay) {
    MessageNames names = NamesOf(kind);
    StoredMessage m;
    m.fromName = names.from;
    m.toName = names.to;
    m.subject = JoinPath(config_.dataPath, file);
    m.date = FormatFidoDate(LocalTime(options_.now()));
    m.origin = own_;
    m.destination = to;
    m.msgIdSerial = MakeMsgIdSerial();
    m.pid = names.pid;
    auto n = writer.Write(m);
    if (!n) return Fail(writer.error());
    ++summary_.messagesWritten;
    console_.Line("Writing NetMsg # " + NumberText(*n), kMessageColour);
    console_.Line("Sending " + file + " " + toDisplay, kMessageColour);
    console_.Line(m.msgIdSerial, kMessageColour);
    return true;
  }

  // This board's queries: each goes to every board of node.dat, and stays in
  // place for the mailer to send and remove.
  bool MailOutgoing() {
    console_.Line("Examining NetMail *.MSG Message Path....", {3, 0});
    NetmailWriter writer(config_.netmailPath);
    if (!writer.ok()) return Fail(writer.error());
    console_.Line("Searching " + config_.dataPath + " for *.UQU...", {3, 0});
    const std::vector<std::string> queries = ListFiles(work_, "*.UQU");
    // Noted until every board has its message: kxsent keeps the queries a
    // stopped or failed run names for the next run to mail again.
    const std::string note = JoinPath(workResolved_, kMailingNote);
    std::string names;
    for (const std::string& name : queries) names += name + "\n";
    if (!queries.empty() && !ReplaceFileBytes(note, names))
      return Fail("Cannot write " + note + ": " + std::strerror(errno));
    for (const std::string& name : queries) {
      console_.Line(name);
      if (!LoadNodes()) return false;
      for (const FidoAddress& node : *nodes_)
        if (!Send(writer, MessageKind::kQuery, name, *AddressNumbers(node), DisplayAddress(node))) return false;
      ++summary_.queriesMailed;
    }
    unlink(note.c_str());
    return true;
  }

  // Renames a broken inbound query to .BAD (a free name) so that later runs
  // pass it by.
  void SetAside(const std::string& name, const std::string& why) {
    ++problems_;
    std::string where = ResolvePath(config_.inboundPath);
    FreeNames inboundNames(where);
    const std::string stem = WithoutBinkdNumber(name);
    size_t dot = stem.rfind('.');
    std::string wanted = (dot == std::string::npos ? stem : stem.substr(0, dot)) + ".BAD";
    std::string from = JoinPath(where, name);
    auto bad = inboundNames.Take(wanted);
    if (bad && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, JoinPath(where, *bad).c_str(), RENAME_NOREPLACE) == 0) {
      ++summary_.queriesSetAside;
      console_.Problem("Broken query " + name + " (" + why + "): set aside as " + *bad);
      return;
    }
    console_.Problem("Broken query " + name + " (" + why + ") could not be set aside: " + std::strerror(errno) +
                     "; removed instead");
    if (unlink(from.c_str()) == 0) ++summary_.queriesSetAside;
  }

  // Drops the queries answered before (the same query sent twice, or one a
  // stopped run answered but could not delete) and the second copy of one
  // that came twice at once (binkd's NAME.UQU.1), deleting their files.
  std::vector<Incoming> PassAnswered(std::vector<Incoming> queries) {
    std::vector<Incoming> out;
    for (Incoming& q : queries) {
      const std::string hex = DigestHex(q.digest);
      const bool noted = std::any_of(answered_.begin(), answered_.end(), [&](const auto& a) { return a.first == hex; }) ||
                         std::any_of(out.begin(), out.end(), [&](const Incoming& o) { return o.digest == q.digest; });
      if (!noted && !store_.Contains(AppliedKind::kAnsweredQuery, q.digest)) {
        out.push_back(std::move(q));
        continue;
      }
      std::string path = JoinPath(ResolvePath(config_.inboundPath), q.name);
      console_.Line("Query " + q.name + " was answered before: deleted", {14, 0});
      if (unlink(path.c_str()) == 0) ++summary_.queriesAnswered;
    }
    return out;
  }

  // Reads every inbound query; broken ones are set aside at once.
  std::vector<Incoming> ReadIncoming() {
    std::vector<Incoming> queries;
    std::string where = ResolvePath(config_.inboundPath);
    for (const std::string& name : ListReceived(config_.inboundPath, ".UQU")) {
      auto bytes = ReadFileBytes(JoinPath(where, name), kMaxQueryBytes);
      if (!bytes) {
        SetAside(name, std::string("unreadable: ") + std::strerror(errno));
        continue;
      }
      auto q = ParseQueryFile(*bytes);
      if (!q) {
        SetAside(name, NumberText(static_cast<int64_t>(SplitLines(*bytes).size())) + " lines, 8 are needed");
        continue;
      }
      auto asker = AddressNumbers({q->zone, q->net, q->node, q->point});
      if (!asker) {
        SetAside(name, "its address has a number beyond 32767");
        continue;
      }
      Incoming in;
      in.name = name;
      in.digest = Sha256Of(*bytes);
      in.asker = *asker;
      in.caller = Printable(q->from, kCallerWidth);
      in.key = Cp437UpperString(Printable(q->subject, q->subject.size()));
      queries.push_back(std::move(in));
    }
    return queries;
  }

  static std::vector<std::string> KeysOf(const std::vector<Incoming>& queries) {
    std::vector<std::string> keys;
    for (const Incoming& q : queries) keys.push_back(q.key);
    return keys;
  }

  // One pass over ufo.dat for all queries, its parts searched at once.
  bool SearchFixed(std::vector<Incoming>& queries, const RecordKeyScan& scan, size_t parts) {
    std::vector<std::vector<std::pair<int64_t, size_t>>> hits(parts);
    bool ok = ForEachSightingBlockInParts(Local("ufo.dat"), parts, [&](size_t p, int64_t first, std::string_view records) {
      scan.ForEachHit(records, [&](size_t i, size_t k) { hits[p].emplace_back(first + static_cast<int64_t>(i), k); });
    });
    if (!ok) return Fail("Cannot read ufo.dat: " + std::string(std::strerror(errno)));
    for (const auto& part : hits)
      for (const auto& [n, k] : part) queries[k].fixedMatches.push_back(n);
    return true;
  }

  // The free-form matches of every query (FindFreeFormMatches); err is set
  // when the file cannot be read.
  FreeFormPass SearchFreeForm(std::vector<Incoming>& queries, const RecordKeyScan& scan, int& err) const {
    std::vector<std::vector<std::pair<off_t, size_t>>> found(queries.size());
    FreeFormPass pass = FindFreeFormMatches(ResolvePath(Local("fufo.dat")), scan, KeysOf(queries), found, err);
    for (size_t k = 0; k < queries.size(); ++k) queries[k].freeMatches = std::move(found[k]);
    return pass;
  }

  // Both databases searched for all queries, the free-form one on a thread of
  // its own beside the fixed one's parts where there are cores for them.
  bool Search(std::vector<Incoming>& queries) {
    const RecordKeyScan scan(KeysOf(queries));
    const size_t parts = SightingReadParts();
    int err = 0;
    FreeFormPass free = FreeFormPass::kDone;
    std::thread beside;
    if (parts > 1)
      beside = std::thread([&] { free = SearchFreeForm(queries, scan, err); });
    const bool fixed = SearchFixed(queries, scan, parts);
    if (beside.joinable()) beside.join();
    else if (fixed) free = SearchFreeForm(queries, scan, err);
    if (!fixed) return false;
    if (free == FreeFormPass::kNoFile) console_.Line("No free-form database (fufo.dat); fixed records only");
    if (free == FreeFormPass::kUnreadable) return Fail("Cannot read fufo.dat: " + std::string(std::strerror(err)));
    return true;
  }

  // The note of the query under way (see answer_progress.h).
  std::string ProgressPath() const { return JoinPath(workResolved_, kAnswerProgressName); }
  AnswerProgressLog& Progress() {
    if (!progress_) progress_.emplace(ProgressPath());
    return *progress_;
  }
  bool Note(const AnswerProgress& p) {
    if (Progress().Note(p, answered_)) return true;
    return Fail("Cannot write " + ProgressPath() + ": " + std::strerror(errno));
  }
  // Settles the block a stopped run left under way (see SettleBlock).
  bool Settle(AnswerProgress& p, const std::function<bool(const std::string&)>& resend) {
    BlockPlace place{workResolved_, config_.dataPath, config_.netmailPath,
                     "From : KESTRIX Query @ " + DisplayAddress(config_.ownAddress) + "\r\n"};
    return SettleBlock(p, place, resend, [&](const std::string& name) {
      console_.Line("Removed " + name + ": a stopped run made it without its message");
    });
  }

  // One reply to make: its record and text.
  struct Pending {
    AnswerProgress::Reply reply;
    std::string wanted, text;
  };

  // Makes a block of replies: noted, their files made, noted again, mailed.
  bool ReplyBlock(NetmailWriter& writer, const Incoming& q, AnswerProgress& p, std::vector<Pending>& block) {
    p.phase = 1;
    p.block.clear();
    for (Pending& r : block) {
      auto name = dataNames_.Take(r.wanted);
      if (!name) return Fail("No free reply name left in " + config_.dataPath + " for " + r.wanted);
      r.reply.name = *name;
      p.block.push_back(r.reply);
    }
    if (!Note(p)) return false;
    const std::string& where = workResolved_;
    for (size_t i = 0; i < block.size(); ++i) {
      int err;
      while ((err = CreateExclusive(JoinPath(where, p.block[i].name), block[i].text)) == EEXIST) {
        // Made by someone else since the names were read: take the next one.
        dataNames_.MarkTaken(p.block[i].name);
        auto name = dataNames_.Take(block[i].wanted);
        if (!name) break;
        p.block[i].name = *name;
        if (!Note(p)) return false;
      }
      if (err != 0)
        return Fail("Cannot create " + JoinPath(config_.dataPath, p.block[i].name) + ": " + std::strerror(err));
    }
    p.phase = 2;
    if (!Note(p)) return false;
    for (const AnswerProgress::Reply& r : p.block) {
      ++summary_.repliesWritten;
      if (!Send(writer, MessageKind::kReply, r.name, q.asker, DisplayAddress(AddressFromNumbers(q.asker))))
        return false;
      MarkAnswered(p, r);
    }
    p.phase = 0;
    p.block.clear();
    return true;
  }

  bool AnswerOne(NetmailWriter& writer, const Incoming& q, SightingFile& fixed, int freeFd,
                 std::optional<AnswerProgress> left) {
    std::string path = JoinPath(ResolvePath(config_.inboundPath), q.name);
    const int before = summary_.repliesWritten;
    console_.ClearArea();
    console_.Line("Processing Fixed Length Records Search...", {4, 0});
    std::string board = DisplayAddress(config_.ownAddress);
    AnswerProgress p;
    p.query = DigestHex(q.digest);
    if (left) {
      // A stopped run's replies to this query are out already: go on after them.
      p = *left;
      auto resend = [&](const std::string& reply) {
        ++summary_.repliesWritten;
        return Send(writer, MessageKind::kReply, reply, q.asker, DisplayAddress(AddressFromNumbers(q.asker)));
      };
      if (!Settle(p, resend)) return false;
      console_.Line("Going on with " + q.name + " where a stopped run left it");
    }
    std::vector<Pending> block;
    auto flush = [&] {
      bool ok = block.empty() || ReplyBlock(writer, q, p, block);
      block.clear();
      return ok;
    };
    for (int64_t n : q.fixedMatches) {
      if (n < p.fixedNext) continue;
      auto record = fixed.Read(n);
      if (!record) continue;  // the file shrank since the pass
      std::tm now = LocalTime(options_.now());
      block.push_back({{true, n, ""}, namer_->Next(".UEP"),
                       FixedReplyText(board, ReplyDate(now), q.caller, *record)});
      if (block.size() == kReplyBlock && !flush()) return false;
    }
    for (const auto& [at, size] : q.freeMatches) {
      if (at < p.freeNext) continue;
      auto bytes = ReadRange(freeFd, at, size);
      if (!bytes) continue;
      std::tm now = LocalTime(options_.now());
      block.push_back({{false, at, ""}, namer_->Next(".UEP"),
                       FreeFormReplyText(board, ReplyDate(now), q.caller, SplitLines(*bytes))});
      if (block.size() == kReplyBlock && !flush()) return false;
    }
    if (!flush()) return false;
    // Deleted only once all its replies are out (a run stopped by a full disk
    // leaves the query for the next run), and once the note counts it
    // answered, so that it is never answered twice.
    console_.Line(NumberText(summary_.repliesWritten - before) + " replies for " + path);
    answered_.emplace_back(p.query, static_cast<uint64_t>(summary_.repliesWritten - before));
    p = AnswerProgress{};
    p.query = "-";
    if (!Note(p)) return false;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail("Cannot delete " + path + ": " + std::strerror(errno));
    console_.Line("Deleted " + path);
    ++summary_.queriesAnswered;
    return true;
  }

  // Puts the digests of the queries answered into the store as one change,
  // then drops the note.
  bool StoreAnswered() {
    for (const auto& [hex, replies] : answered_) {
      auto d = DigestFromHex(hex);
      if (d && !store_.Contains(AppliedKind::kAnsweredQuery, *d)) store_.Add(AppliedKind::kAnsweredQuery, *d, replies);
    }
    if (store_.pending() > 0 && !store_.Commit()) return Fail(store_.error());
    answered_.clear();
    Progress().Remove();
    progress_.reset();
    return true;
  }

  // Queries from other boards: read them all, search each database once, then
  // answer them one by one in directory order.
  bool AnswerIncoming() {
    console_.Line("Examining NetMail *.MSG Message Path....", {3, 0});
    NetmailWriter writer(config_.netmailPath);
    if (!writer.ok()) return Fail(writer.error());
    console_.Line("Searching " + config_.inboundPath + " for *.UQU...", {3, 0});
    if (!LoadStore()) return Fail(store_.error());
    // A stopped run's query goes first; when it is gone, what it left is settled.
    std::optional<AnswerProgress> left;
    if (auto text = ReadFileBytes(ProgressPath())) left = DecodeAnswerProgress(*text);
    if (left) answered_ = left->answered;
    std::vector<Incoming> queries = PassAnswered(ReadIncoming());
    auto resumed = std::find_if(queries.begin(), queries.end(),
                                [&](const Incoming& q) { return left && DigestHex(q.digest) == left->query; });
    if (resumed != queries.end()) {
      std::rotate(queries.begin(), resumed, resumed + 1);
    } else if (left) {
      if (!Settle(*left, {})) return false;
      left.reset();
    }
    if (queries.empty()) return StoreAnswered();
    if (!Search(queries)) return false;
    SightingFile fixed;
    if (!fixed.Open(Local("ufo.dat"))) return Fail("Cannot open ufo.dat: " + std::string(std::strerror(errno)));
    int freeFd = open(ResolvePath(Local("fufo.dat")).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = true;
    for (const Incoming& q : queries) {
      if (!AnswerOne(writer, q, fixed, freeFd, left)) {
        ok = false;
        break;
      }
      left.reset();
    }
    if (freeFd >= 0) close(freeFd);
    if (!ok) Progress().Close();
    return ok && StoreAnswered();
  }

  BatchConsole& console_;
  const AnswerOptions& options_;
  AnswerSummary& summary_;
  std::string work_;  // the data directory: options_.workDir, then MAIL.CFG's name for it
  std::string workResolved_;  // work_ as found on disk
  FreeNames dataNames_;
  std::optional<ExchangeNamer> namer_;  // this board's new names, once MAIL.CFG is read
  int problems_ = 0;  // queries set aside and replies that could not be moved in
  AppliedStore store_;  // the replies collected and the queries answered before
  bool storeLoaded_ = false;
  // This run's answered queries (digest, replies), noted until they are stored.
  std::vector<std::pair<std::string, uint64_t>> answered_;
  std::optional<AnswerProgressLog> progress_;  // the note, once used (Progress())
  MailConfig config_;
  NetNumbers own_;
  std::optional<std::vector<FidoAddress>> nodes_;
  int repliesKept_ = 0;  // replies of the inbound that could not be moved in
};

}  // namespace

int RunAnswer(BatchConsole& console, const AnswerOptions& options, AnswerSummary* summary) {
  AnswerSummary local;
  return AnswerRun(console, options, summary ? *summary : local).Run();
}

}  // namespace kx
