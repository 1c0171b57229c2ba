/*
 * Examines the files and logs a network of boards leaves on disk, and turns each deviation from
 * the expected end state into a line of text. The checks for sightings and replies first build
 * maps keyed by tag, from the ledger and from the boards' files, then compare them in both
 * directions, so that missing, surplus and unknown records show up. The other checks walk mail
 * directories, binkd's log or the captured output of events. An empty result means the check found
 * nothing. The checks keep no changing state between them, so they may be called in any order, but
 * the files must not change while one reads them.
 */
#include "tests/network/deployed_checks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/freeform.h"
#include "common/le.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/mail_config.h"
#include "interbbs/packet_names.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// True when a whole tag starts at i: F or S, then X or F, a capital letter and three digits, as in
// FXA001. The characters on both sides must not be alphanumeric, so AFXA001 holds no tag; either
// end of the string counts as a boundary.
bool IsTagAt(const std::string& s, size_t i) {
  auto alnum = [&](size_t j) { return j < s.size() && std::isalnum(static_cast<unsigned char>(s[j])); };
  // The length test comes first, so the fixed offsets read below stay inside the string; i > 0
  // keeps i - 1 from wrapping around.
  if (i + 6 > s.size() || (i > 0 && alnum(i - 1)) || alnum(i + 6)) return false;
  return (s[i] == 'F' || s[i] == 'S') && (s[i + 1] == 'X' || s[i + 1] == 'F') && s[i + 2] >= 'A' && s[i + 2] <= 'Z' &&
         std::isdigit(static_cast<unsigned char>(s[i + 3])) && std::isdigit(static_cast<unsigned char>(s[i + 4])) &&
         std::isdigit(static_cast<unsigned char>(s[i + 5]));
}

// The records of one database of a board, by tag; untagged ones under "".
using Records = std::map<std::string, std::vector<std::string>>;

// The tag is looked up in the normalized key, not in the raw bytes, so the key under which a
// record is filed always belongs to the text later compared. Copies with the same tag pile up in
// one vector, whose size is the number of copies.
Records FixedRecords(const DeployedBoard& b) {
  Records out;
  ForEachSighting(b.Data("ufo.dat"), [&](int64_t, std::string_view bytes) {
    std::string key = NormalFixed(bytes);
    out[TagIn(key)].push_back(key);
    return true;
  });
  return out;
}

// Does for the free-form database what FixedRecords does for the fixed one; the two stay apart
// because a tag is expected in just one of them.
Records FreeRecords(const DeployedBoard& b) {
  Records out;
  ForEachFreeForm(b.Data("fufo.dat"), [&](int64_t, const std::vector<std::string>& lines) {
    std::string key = NormalFreeForm(lines);
    out[TagIn(key)].push_back(key);
    return true;
  });
  return out;
}

std::string Board(const Network& net, int i) { return "board " + net.board(i).spec().name + ": "; }

// A directory that can't be opened yields an empty list instead of an exception, so to the callers
// a missing directory looks the same as an empty one. Sorting makes the order of the reported
// problems repeatable, since directory iteration promises none.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool EndsWithNoCase(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && EqualsNoCase(std::string_view(s).substr(s.size() - end.size()), end);
}

// Mail in an outbound: flow files, packets, bundles, exchange files, busy
// and hold flags (not binkd's *.try notes, crashmail's index or an
// archiver's temporary file).
bool IsMail(const std::string& name) {
  // regex_match must cover the whole name, so a known extension followed by more text, such as
  // x.pkt.tmp, does not count as mail. Compiled once, as it is used for each file found.
  static const std::regex mail(
      R"(.*\.([fcdoih]lo|[fcdoih]ut|bsy|csy|hld|pkt|ufo|uqu|uep|(mo|tu|we|th|fr|sa|su)[0-9a-z]))", std::regex::icase);
  return std::regex_match(name, mail);
}

}  // namespace

// The bar after each field keeps the boundaries in the key: AB then C gives AB|C| while A then BC
// gives A|BC|, which plain concatenation would make equal.
std::string NormalFixed(std::string_view record) {
  SightingRecord r = UnpackSighting(record);
  std::string key;
  for (const SightingField& f : kSightingFields) key += Trim(r.*f.member) + "|";
  return key;
}

std::string NormalFreeForm(const std::vector<std::string>& lines) {
  std::string key;
  for (const std::string& l : lines) {
    // Only the first character decides; an empty line is not skipped but adds a bare newline to
    // the key, so blank lines count in the comparison.
    if (!l.empty() && (l[0] == kFreeFormStart || l[0] == kFreeFormEnd)) continue;
    std::string t = Trim(l);
    // The prefix is 9 characters long, so substr(9) keeps what follows the colon. This runs after
    // trimming, which lets an indented line match too.
    if (t.rfind("Enter By:", 0) == 0) t = "Entered By:" + t.substr(9);
    key += t + "\n";
  }
  return key;
}

std::string TagIn(const std::string& text) {
  for (size_t i = 0; i + 6 <= text.size(); ++i)
    if (IsTagAt(text, i)) return text.substr(i, 6);
  return "";
}

// Loads both databases of each board up front, checks the ledger's tags against them, and last
// looks for tags the ledger lacks.
std::vector<std::string> CheckSightings(const Network& net, const Ledger& ledger) {
  std::vector<std::string> problems;
  std::vector<Records> fixed, free;
  for (size_t b = 0; b < net.size(); ++b) {
    fixed.push_back(FixedRecords(net.board(b)));
    free.push_back(FreeRecords(net.board(b)));
  }
  std::map<std::string, bool> known;
  // Checks one tag on all boards, in count and in content, with the origin board's first copy as
  // the reference. It also marks the tag as known, which the final search for strangers depends
  // on.
  auto check = [&](const std::string& tag, bool free_form, int origin, bool everywhere, const std::string& what) {
    known[tag] = true;
    std::vector<Records>& db = free_form ? free : fixed;
    // Indexing with [] adds an empty entry when the tag is absent. That is harmless: it counts as
    // zero copies, and the last loop finds no keys in it. References into a std::map stay valid
    // through such insertions.
    const std::vector<std::string>& own = db[origin][tag];
    const std::string ref = own.empty() ? "" : own[0];
    for (size_t b = 0; b < net.size(); ++b) {
      const std::vector<std::string>& have = db[b][tag];
      // A typed record is wanted once on each board; a seed once on its origin and zero times
      // elsewhere, so a seed that spread is reported too.
      const size_t want = everywhere || static_cast<int>(b) == origin ? 1 : 0;
      if (have.size() != want)
        problems.push_back(Board(net, static_cast<int>(b)) + std::to_string(have.size()) + " copies of " + tag + " (" +
                           what + "), expected " + std::to_string(want));
      // Without a copy on the origin there is nothing to compare with, and only the counts are
      // reported.
      for (const std::string& k : have)
        if (!ref.empty() && k != ref)
          problems.push_back(Board(net, static_cast<int>(b)) + tag + " differs from what board " +
                             net.board(origin).spec().name + " stored:\n  " + k + "\n  " + ref);
    }
  };
  for (const Ledger::Typed& t : ledger.typed)
    check(
        t.tag, t.free_form, t.board, true,
        std::string(t.free_form ? "a free-form" : "a fixed") + " sighting typed on " + net.board(t.board).spec().name);
  for (const Ledger::Seed& s : ledger.seeds)
    check(s.tag, s.free_form, s.board, false,
          std::string(s.free_form ? "a free-form" : "a fixed") + " record board " + net.board(s.board).spec().name +
              " held from the start");
  // Must come after both ledger loops, since known is complete only then. Records without a tag
  // sit under the empty key and surface here unless the ledger lists that key.
  for (size_t b = 0; b < net.size(); ++b)
    for (const Records* db : {&fixed[b], &free[b]})
      for (const auto& [tag, keys] : *db)
        if (!known.count(tag))
          for (const std::string& k : keys)
            problems.push_back(Board(net, static_cast<int>(b)) + "a record nobody typed: " + k);
  return problems;
}

std::vector<std::string> CheckReplies(const Network& net, const Ledger& ledger) {
  std::vector<std::string> problems;
  const Topology& t = net.topology();
  std::map<int, std::map<std::string, std::map<std::string, int>>> expected;  // board, caller, "addr tag"
  // Replies are expected on the asking board, one for each matching seed of each board the query
  // is relayed to. Counts add up: two queries by one caller that both match the same seed make 2.
  for (const Ledger::Asked& q : ledger.asked) {
    auto& want = expected[q.board][q.caller];
    for (int y : t.RelayTo(q.board))
      for (const Ledger::Seed& s : ledger.seeds)
        if (s.board == y && Upper(s.text).find(Upper(q.word)) != std::string::npos)
          ++want[t.boards[y].Address() + " " + s.tag];
  }
  for (size_t b = 0; b < net.size(); ++b) {
    std::map<std::string, std::map<std::string, int>> got;
    for (const std::string& name : ListFiles(net.board(b).Data(), "*.UEP")) {
      const std::string text = ReadFileBytes(net.board(b).Data(name)).value_or("");
      std::vector<std::string> lines = SplitLines(text);
      if (lines.size() < 5) {
        problems.push_back(Board(net, static_cast<int>(b)) + "reply " + name + " is short: " + text);
        continue;
      }
      // The sender is what follows the first "@ " of line one, or the whole line if that mark is
      // missing. It has to equal the topology's address text, because sender and tag together form
      // the key compared with the expected one.
      const size_t at = lines[0].find("@ ");
      const std::string from = at == std::string::npos ? lines[0] : Trim(lines[0].substr(at + 2));
      ++got[Upper(Trim(lines[2]))][from + " " + TagIn(text)];
    }
    auto& want = expected[static_cast<int>(b)];
    for (auto& [caller, replies] : want)
      for (auto& [reply, n] : replies) {
        int have = got[caller][reply];
        if (have != n)
          problems.push_back(Board(net, static_cast<int>(b)) + std::to_string(have) + " replies from " + reply +
                             " for " + caller + ", expected " + std::to_string(n));
      }
    // The trailing space ends the address, so one ending in 1 does not match as a prefix of one
    // ending in 10.
    const std::string own = t.boards[b].Address() + " ";
    for (auto& [caller, replies] : got)
      for (auto& [reply, n] : replies)
        if (reply.rfind(own, 0) == 0)
          problems.push_back(Board(net, static_cast<int>(b)) + std::to_string(n) + " replies made here for " + caller +
                             " never sent: " + reply + " still in the data directory");
        else if (!want[caller].count(reply))
          problems.push_back(Board(net, static_cast<int>(b)) + std::to_string(n) +
                             " replies nobody asked for: " + reply + " for " + caller);
  }
  return problems;
}

std::vector<std::string> CheckNothingInTransit(const Network& net) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < net.size(); ++i) {
    const DeployedBoard& b = net.board(i);
    const std::string at = Board(net, static_cast<int>(i));
    for (const std::string& n : Entries(b.Mail("inbound"))) problems.push_back(at + n + " left in the inbound");
    for (const std::string& n : Entries(b.Mail("toss"))) problems.push_back(at + n + " left in the tossing directory");
    for (const std::string& n : Entries(b.Mail("tmpin"))) problems.push_back(at + n + " left in binkd's temp-inbound");
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(b.Mail(), ec)) {
      const std::string n = e.path().filename().string();
      if (EndsWithNoCase(n, ".hr") || EndsWithNoCase(n, ".dt"))
        problems.push_back(at + "binkd's partial file " + e.path().string());
    }
    for (const std::string& n : Entries(b.Data())) {
      for (const char* ext : {".UFO", ".UQU", ".FIX", ".FRE", ".PKT"})
        if (EndsWithNoCase(n, ext)) problems.push_back(at + n + " still waiting in the data directory");
      // These two files may exist as long as they are empty; only content counts as waiting.
      if ((EqualsNoCase(n, "ufo.tmp") || EqualsNoCase(n, "fufo.tmp")) && fs::file_size(b.Data(n), ec) > 0)
        problems.push_back(at + n + " still holds records for the relay");
    }
    std::vector<fs::path> mail;
    // Filled completely before any packet or bundle is judged, as a flow file may be visited after
    // the files it names. Paths are compared as exact strings, so a flow file must spell them as
    // the directory walk does.
    std::set<std::string> listed;  // the files the flow files name
    for (const std::string& dir : Entries(b.Mail()))
      if (dir.rfind("outbound", 0) == 0)
        for (const auto& e : fs::recursive_directory_iterator(b.Mail(dir), ec)) {
          if (!e.is_regular_file() || !IsMail(e.path().filename().string())) continue;
          mail.push_back(e.path());
          // Among the names IsMail accepts, only flow files end in "lo". A leading ^, # or ~ on
          // their lines is a marker and not part of the path, so it is cut off.
          if (EndsWithNoCase(e.path().string(), "lo"))
            for (const std::string& line : SplitLines(ReadFileBytes(e.path().string()).value_or("")))
              if (!line.empty())
                listed.insert(line[0] == '^' || line[0] == '#' || line[0] == '~' ? line.substr(1) : line);
        }
    for (const fs::path& p : mail) {
      const std::string name = fs::relative(p, b.Mail(), ec).string();
      if (EndsWithNoCase(p.string(), "lo"))
        problems.push_back(at + name + " waiting in the outbound: " + ReadFileBytes(p.string(), 4096).value_or(""));
      else if (listed.count(p.string()))
        problems.push_back(at + name + " waiting in the outbound");
      else
        problems.push_back(at + name + " in the outbound, named by no flow file: never sent");
    }
    if (fs::exists(b.Mail("crashmail.prefs.busy"), ec)) problems.push_back(at + "crashmail.prefs.busy left behind");
    // Written here (Local), not tossed in from another board.
    for (const std::string& n : ListFiles(b.Mail("netmail"), "*.msg")) {
      const std::string m = ReadFileBytes(b.Mail("netmail/" + n)).value_or("");
      // The size test keeps the two-byte read at offset 186 inside the message and passes over
      // files too short to hold the header.
      if (n != "1.msg" && m.size() >= 190 && (LeU16(m, 186) & 0x0100) != 0)
        problems.push_back(at + "netmail " + n + " never exported");
    }
  }
  return problems;
}

std::vector<std::string> CheckNoFileTakenForAnother(const Network& net) {
  // The files whose names the boards make themselves: netmail packets, the
  // exchange files and the echomail bundles (renamed from crashmail's).
  static const char* const kOwnNames[] = {".pkt", ".UFO", ".UQU", ".UEP"};
  std::vector<std::string> problems;
  for (size_t i = 0; i < net.size(); ++i)
    for (const std::string& line : SplitLines(ReadFileBytes(net.board(i).Mail("log/binkd.log")).value_or(""))) {
      const size_t at = line.find("already have ");
      if (at == std::string::npos) continue;
      // The mark "already have " is 13 characters long, and the name runs to the next space. With
      // no further space the count becomes huge, and substr stops at the end of the line.
      const std::string name = line.substr(at + 13, line.find(' ', at + 13) - (at + 13));
      if (IsBundleName(name, false) || std::any_of(std::begin(kOwnNames), std::end(kOwnNames),
                                                   [&](const char* ext) { return EndsWithNoCase(name, ext); }))
        problems.push_back(Board(net, static_cast<int>(i)) + "binkd dropped a file as one it had: " + line);
    }
  return problems;
}

std::vector<std::string> CheckEvents(const Network& net, const std::vector<EventRun>& runs, bool every_step_ok) {
  static const std::regex dated(R"(^\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d)?)");
  std::vector<std::string> problems;
  for (const EventRun& r : runs) {
    // Drops the closing colon and space of Board's prefix to put the round in: "board C: " becomes
    // "board C round 3: ".
    const std::string at =
        Board(net, r.board).substr(0, Board(net, r.board).size() - 2) + " round " + std::to_string(r.round) + ": ";
    if (r.code == -1)
      problems.push_back(at + "the mail event ran past its limit; killed after " + std::to_string(r.seconds) + " s");
    std::string failed, undated;
    int undated_lines = 0;
    // Log lines end at LF (crashmail's progress moves back with CR within one).
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // The counter rises only for undated lines, and the comparison with 1 keeps the first of
      // them as the sample; the rest are merely counted.
      if (!std::regex_search(line, dated) && ++undated_lines == 1) undated = line;
      if (line.find("past its limit") != std::string::npos || line.find("timed out") != std::string::npos)
        problems.push_back(at + "a step ran past its limit: " + line);
      // Gathers the step lines that don't report exit 0; they are shown only if the whole event's
      // status is reported below.
      if (line.find("mail-event") != std::string::npos && line.find(" exit 0") == std::string::npos)
        failed += "\n  " + line;
    }
    if (undated_lines > 0)
      problems.push_back(at + std::to_string(undated_lines) +
                         " log lines without date and time, the first: " + undated);
    // A killed event has code -1, so with every_step_ok it is reported here as well as above.
    if (every_step_ok && r.code != 0)
      problems.push_back(at + "the mail event ended with status " + std::to_string(r.code) + failed);
  }
  return problems;
}

}  // namespace kx
