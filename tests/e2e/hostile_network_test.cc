// Hostile networks: query files for kxanswer, reply files for the door's reply
// display and packets for kxharvest that are oversized, truncated, binary or
// path-bearing, or not plain files at all. Each is answered, shown, tossed or
// set aside; nothing outside the board's directories changes, and the run goes
// on to the good file beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/export.h"
#include "common/process.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Feeds hostile files to kxanswer, to the kestrix door and to kxharvest, then checks that the
// programs carry on and write only where they should. The tests are tables of cases: a case builds
// a fresh temporary tree, plants the hostile input, runs the program from a directory inside that
// tree and inspects what is left. RunIn() gives the exit code and console text of the two batch
// programs, while the door is driven key by key through a Session. Snapshot() taken before and
// after a run shows whether the secret directory, which stands for everything outside the board,
// was touched.
constexpr int kWaitMs = 20000;

// Every file below dir with its bytes (links as "-> target"), for before/after comparisons.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // A missing directory sets ec at once, so the loop never starts and the map stays empty. Callers
  // depend on this: most cases have no secret directory, and comparing two empty maps then proves
  // that the run did not create one.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    // The link test has to come first because is_regular_file() follows links; in the other order
    // the target's bytes would be recorded and a link replaced by a plain copy would go unnoticed.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      // Whatever is neither a link nor a regular file gets this marker, not directories alone.
      out[rel] = "<dir>";
    }
  }
  return out;
}

// Runs argv in cwd with output to a file of logs; the exit code (-1 for a signal) and output.
int RunIn(const std::vector<std::string>& argv, const std::string& cwd, const TempDir& logs, std::string* out) {
  std::string log = logs.File("run.out");
  // O_TRUNC discards the output of an earlier run, and O_CLOEXEC keeps this descriptor from
  // leaking into the child next to the copies it is given as its console.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  // Standard input is /dev/null, so a program that tries to read a key meets end of file instead
  // of hanging the test.
  o.stdinFd = null;
  // One descriptor serves both streams, so they share a file offset and their lines appear in the
  // order they were written.
  o.stdoutFd = o.stderrFd = fd;
  ProcessResult p = RunProcess(argv, o);
  close(fd);
  close(null);
  *out = logs.Read("run.out");
  // A program killed by a signal yields -1, which matches none of the expected exit codes, so a
  // crash on hostile input fails the test.
  return p.kind == ProcessResult::Kind::kExited ? p.code : -1;
}

// The shape is repeated in the comments, so a query for it hits two fields of the same record. The
// tests still expect one reply per record.
SightingRecord Record(const std::string& shape) {
  SightingRecord r;
  r.shape = shape;
  r.cityCounty = "SPRINGFIELD";
  r.comments = "SEEN BY " + shape;
  return r;
}

// ---- kxanswer: queries from other boards --------------------------------------

std::string Query(const std::string& caller, const std::string& word,
                  const std::string& address = "1\r\n100\r\n7\r\n0\r\n") {
  // Eight lines in all: four for the address (zone, net, node, point), then caller, network, date
  // and the search word. With the default address the query comes from 1:100/7.0.
  return address + caller + "\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\n" + word + "\r\n";
}

// Runs kxanswer once per case with a hostile EVIL.UQU beside an ordinary GOOD.UQU. The good query
// must be answered whatever happens to the other, and the tree is then searched for files in the
// wrong place.
TEST(HostileNetworkTest, QueriesAreAnsweredOrSetAsideAndNothingEscapes) {
  struct Case {
    const char* name;
    // Puts the hostile query into in/ (the board's root given).
    std::function<void(const TempDir&)> plant;
    // A value of -1 means that the outcome for the planted entry is not checked; the cases with a
    // link and a directory use it, and for them only the surroundings count.
    int replies;    // replies the hostile query causes
    bool setAside;  // renamed to .BAD
  };
  const std::string outside = "OUTSIDE";
  const std::vector<Case> cases = {
      {"path-bearing caller and word",
       [](const TempDir& d) { d.Write("in/EVIL.UQU", Query("../../../PWNED$(touch PWNED)", "../../DISC")); }, 0,
       false},
      {"shell text as the word",
       [](const TempDir& d) { d.Write("in/EVIL.UQU", Query("`touch PWNED`", "$(touch PWNED);DISC")); }, 0, false},
      {"binary caller with NUL, ESC and 0xFF",
       [](const TempDir& d) { d.Write("in/EVIL.UQU", Query(std::string("A\0B\x1b[2J\xff\x01", 10), "DISC")); }, 1,
       false},
      {"empty word: every record",
       [](const TempDir& d) { d.Write("in/EVIL.UQU", Query("JOHN DOE", "")); }, 3, false},
      {"oversized: 1 MB word", [](const TempDir& d) { d.Write("in/EVIL.UQU", Query("JOHN DOE", std::string(1 << 20, 'D'))); },
       0, false},
      {"truncated: five lines", [](const TempDir& d) { d.Write("in/EVIL.UQU", "1\r\n100\r\n7\r\n0\r\nJOHN"); }, 0,
       true},
      {"binary: 4 KB of every byte (it has eight lines)",
       [](const TempDir& d) {
         std::string b;
         // 7 and 256 have no common factor, so 256 consecutive steps give 256 different bytes. The
         // 4096 steps therefore hold 16 of each, line feeds included, which supplies enough lines
         // for the file to count as a complete query.
         for (int i = 0; i < 4096; ++i) b += static_cast<char>(i * 7 % 256);
         d.Write("in/EVIL.UQU", b);
       },
       0, false},
      {"address beyond 16 bits",
       [](const TempDir& d) { d.Write("in/EVIL.UQU", Query("JOHN", "DISC", "99999999999\r\n-5\r\n7\r\n0\r\n")); }, 0,
       true},
      {"a link to a file outside",
       [&](const TempDir& d) {
         // The target is itself a well-formed query, so the link is the only unusual thing about
         // this case.
         d.Write("secret/notes.txt", Query("JOHN", "DISC"));
         fs::create_symlink(d.File("secret/notes.txt"), d.File("in/EVIL.UQU"));
       },
       -1, false},
      {"a directory", [](const TempDir& d) { fs::create_directories(d.File("in/EVIL.UQU/sub")); }, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The console log lives in a directory of its own, because run.out inside d would show up in
    // the listing of the top level checked below.
    TempDir d, logs;
    d.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + d.File("data") + "\r\n" + d.File("net") +
                                 "/\r\n" + d.File("in") + "\r\n");
    d.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n");
    fs::create_directories(d.File("net"));
    // Three records make the counts predictable: an empty word matches all three, DISC matches
    // one, and CIGAR, the good query's word, matches one.
    for (const char* shape : {"DISC", "LIGHT", "CIGAR"}) ASSERT_TRUE(AppendSighting(d.File("data/ufo.dat"), Record(shape)));
    // Written before plant() so that in/ already exists when a case creates its link there.
    d.Write("in/GOOD.UQU", Query("JANE ROE", "CIGAR"));
    c.plant(d);
    const std::string ufo = d.Read("data/ufo.dat");
    // Taken after plant() and before the run, so the case's own secret file belongs to the
    // starting state.
    std::map<std::string, std::string> secret = Snapshot(d.File("secret"));
    std::string out;
    // A query set aside is the sysop's to look at: exit code 1.
    EXPECT_EQ(RunIn({Binary("kxanswer")}, d.File("data"), logs, &out), c.setAside ? 1 : 0) << out;
    EXPECT_NE(out.find("1 replies for " + d.File("in/GOOD.UQU")), std::string::npos) << out;
    // Skipped for -1. Otherwise the query was either renamed to .BAD and reported, or answered
    // with the stated number of replies and removed, even when that number is 0.
    if (c.replies >= 0) {
      if (c.setAside) {
        EXPECT_TRUE(d.Exists("in/EVIL.BAD")) << out;
        EXPECT_NE(out.find("Broken query EVIL.UQU"), std::string::npos) << out;
      } else {
        EXPECT_NE(out.find(std::to_string(c.replies) + " replies for " + d.File("in/EVIL.UQU")), std::string::npos)
            << out;
        EXPECT_FALSE(d.Exists("in/EVIL.UQU"));
      }
    }
    // Replies only in data/, named from the board's tag and counter; messages only in net/.
    std::vector<std::string> top;
    // A path such as ../../DISC used as a file name would climb out of data/ or in/, so an
    // unexpected entry at the top of the tree is what gives it away.
    for (const auto& e : fs::directory_iterator(d.path())) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    std::vector<std::string> expected = {"data", "in", "net"};
    // "secret" sorts after "net", so appending it keeps the expected list in the sorted order of
    // top.
    if (d.Exists("secret")) expected.push_back("secret");
    EXPECT_EQ(top, expected);
    EXPECT_EQ(Snapshot(d.File("secret")), secret);
    EXPECT_EQ(d.Read("data/ufo.dat"), ufo);
    // PWNED appears in the hostile callers and words, both as a path and as a touch command. A
    // file of that name anywhere in the tree means the text was used as a path or run by a shell.
    for (const auto& [name, bytes] : Snapshot(d.path())) {
      EXPECT_EQ(name.find("PWNED"), std::string::npos) << name;
      std::string base = fs::path(name).filename();
      if (fs::path(name).extension() == ".UEP") {
        EXPECT_EQ(fs::path(name).parent_path(), "data") << name;
        // The first character outside digits and capitals must be at index 8, the dot: exactly
        // eight permitted characters precede .UEP. A shorter name, a small letter or a slash would
        // move that index.
        EXPECT_EQ(base.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 8u) << name;
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << "a control byte from the query reached a reply";
      }
    }
  }
}

// ---- The door's reply display -------------------------------------------------

// A reply for the caller of every board's DOOR.SYS, with its lines after the header.
std::string ReplyFor(const std::string& caller, const std::string& body) {
  // The caller's name is the third line, and the door compares it with the person on line to
  // decide whose reply this is.
  return "Reply from 1:234/57\r\n03-14-1996\r\n" + caller + "\r\n" + body;
}

// Starts the door with one hostile A.UEP in the board, presses keys until the main menu appears
// and quits normally. It then checks what the caller was sent and whether the reply file was kept.
TEST(HostileNetworkTest, RepliesShownToTheCallerAreHandledAndTheCallGoesOn) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;  // the board's root given; the board is board/
    const char* shown;                          // text the caller sees ("" for none)
    // Replies for somebody else stay, and so do the link and the directory. A reply that was shown
    // is removed, and so is the truncated one, which shows nothing.
    bool stays;                                 // the reply file is still there after the call
  };
  std::string every_byte;
  // Leaves out 0 as well as CR and LF, so the remaining 253 bytes form one line and TAIL, on the
  // line after it, proves that the display continued past them.
  for (int i = 1; i < 256; ++i)
    if (i != '\r' && i != '\n') every_byte += static_cast<char>(i);
  const std::vector<Case> cases = {
      {"binary lines", [&](const TempDir& d) { d.Write("board/A.UEP", ReplyFor("JANE OBSERVER", every_byte + "\r\nTAIL\r\n")); },
       "TAIL", false},
      {"terminal escapes in the text",
       [](const TempDir& d) {
         // These sequences set a window title, ask for the cursor position, clear the screen and
         // choose a colour. The words after them must still be displayed, while the title sequence
         // must not arrive.
         d.Write("board/A.UEP", ReplyFor("Jane Observer", "\x1b]0;PWNED\x07\x1b[6n\x1b[2J\x1b[31mRED LINE\r\n"));
       },
       "RED LINE", false},
      {"oversized: 40,000 lines", [](const TempDir& d) {
         std::string body;
         for (int i = 0; i < 40000; ++i) body += "LINE " + std::to_string(i) + "\r\n";
         d.Write("board/A.UEP", ReplyFor("SOMEONE ELSE", body));
       },
       "", true},
      {"truncated: two lines", [](const TempDir& d) { d.Write("board/A.UEP", "Reply from\r\n03-14"); }, "", false},
      {"path-bearing name line",
       [](const TempDir& d) { d.Write("board/A.UEP", ReplyFor("../../Jane Observer", "NOT FOR HER\r\n")); }, "",
       true},
      {"a link to a file outside",
       [](const TempDir& d) {
         // Addressed to the caller on purpose: if the door followed the link it would show this
         // text, so its absence from the output is meaningful.
         d.Write("secret/reply.txt", ReplyFor("JANE OBSERVER", "SECRET TEXT\r\n"));
         fs::create_symlink(d.File("secret/reply.txt"), d.File("board/A.UEP"));
       },
       "", true},
      {"a directory", [](const TempDir& d) { fs::create_directories(d.File("board/A.UEP")); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::create_directories(d.File("board"));
    TempDir board_view;  // MakeBoard needs a TempDir: build there, then move in
    ASSERT_TRUE(MakeBoard(board_view, DropKind::kDoorSys));
    for (const auto& e : fs::directory_iterator(board_view.path()))
      fs::copy(e.path(), d.File("board/" + e.path().filename().string()));
    c.plant(d);
    std::map<std::string, std::string> secret = Snapshot(d.File("secret"));
    SessionOptions o;
    o.argv = {Binary("kestrix"), "door.cfg", "/FD"};
    o.cwd = d.File("board");
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    // Through the reply pages (Enter at each pause, N at the question) and the
    // title to the main menu, a key at most every 300 ms.
    bool at_menu = false;
    // 20000 / 300 gives 66 rounds of 300 ms, a little under 20 seconds, before the test gives up.
    // A door that exits early ends the loop at once.
    for (int i = 0; i < kWaitMs / 300 && !at_menu && !s.Exited(); ++i) {
      s.Pump(300);
      at_menu = s.Caller().Contains("Node Number :");
      // No key is sent once the menu has been seen, since a surplus Enter would be taken as a menu
      // choice.
      if (!at_menu) s.Send(s.Caller().Contains("ownload or [N]ext") ? "N\r" : "\r");
    }
    ASSERT_TRUE(at_menu) << s.Caller().Dump();
    if (*c.shown) {
      // The whole output is searched and not the screen, because the reply has been replaced by
      // the menu at this point.
      EXPECT_NE(s.Output().find(c.shown), std::string::npos);
    }
    EXPECT_EQ(s.Output().find("SECRET TEXT"), std::string::npos) << "a file outside the board was shown";
    EXPECT_EQ(s.Output().find("\x1b]0;PWNED"), std::string::npos) << "the other board's escape reached the caller";
    s.Pump(200);
    s.Send("7");
    EXPECT_EQ(s.WaitExit(kWaitMs), 0) << s.Caller().Dump();
    EXPECT_EQ(d.Exists("board/A.UEP"), c.stays);
    EXPECT_EQ(Snapshot(d.File("secret")), secret);
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(d.path())) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    std::vector<std::string> expected = {"board"};
    if (d.Exists("secret")) expected.push_back("secret");
    EXPECT_EQ(top, expected);
  }
}

// ---- kxharvest: packets from the echo -------------------------------------------

std::string FixedMessageText(const std::vector<std::string>& lines) { return fixture::EchoBody(lines); }

// Builds a packet with one message per text and leaves the other message fields at the fixture's
// defaults.
std::string Packet(const std::vector<std::string>& texts) {
  std::vector<fixture::Message> ms;
  for (const std::string& t : texts) {
    fixture::Message m;
    m.text = t;
    ms.push_back(m);
  }
  return fixture::PacketBytes(ms);
}

// Puts a hostile 1.PKT beside a good 2.PKT, runs kxharvest once and examines ufo.dat record by
// record. The planted packet may add the stated number of records, but the good one must always be
// tossed.
TEST(HostileNetworkTest, PacketsAreTossedOrSkippedAndNothingEscapes) {
  // The exact bytes the good sighting should have in ufo.dat, used below to find it wherever it
  // was appended.
  const std::string good = PackSighting(FittedSighting(Record("GOOD")));
  std::vector<std::string> path_lines = FixExportLines(FittedSighting(Record("GOOD")));
  // Keeps the number of lines of a real export and replaces their content, so the message still
  // has the shape of a sighting and becomes one record of harmless text.
  for (std::string& l : path_lines) l = "+../../../PWNED$(touch PWNED)";
  std::string binary;
  for (int i = 1; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* name;
    std::string packet;
    int records;  // records it adds to ufo.dat
  };
  const std::vector<Case> cases = {
      {"path-bearing lines are text", Packet({FixedMessageText(path_lines)}), 1},
      {"binary text", Packet({binary + "\r" + binary}), 0},
      {"oversized: a 2 MB message", Packet({std::string(2 << 20, '+')}), 0},
      {"truncated header", fixture::PacketHeader().substr(0, 30), 0},
      {"truncated message", Packet({FixedMessageText(FixExportLines(FittedSighting(Record("CUT"))))}).substr(0, 120), 0},
      {"header only, no end", fixture::PacketHeader(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d, logs;
    d.Write("data/echo.cfg",
            "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" + d.File("in") + "\r\nspare\r\n");
    fs::create_directories(d.File("in"));
    // Serves as TMPDIR for the run, so temporary files land inside the tree, where the last check
    // can see whether any were left behind.
    fs::create_directories(d.File("scratch"));
    ASSERT_TRUE(AppendSighting(d.File("data/ufo.dat"), Record("MINE")));
    const std::string before = d.Read("data/ufo.dat");
    d.Write("data/1.PKT", c.packet);
    d.Write("data/2.PKT", Packet({FixedMessageText(FixExportLines(FittedSighting(Record("GOOD"))))}));
    std::string out;
    int code = RunIn({"env", "TMPDIR=" + d.File("scratch"), Binary("kxharvest"), "echo.cfg"}, d.File("data"), logs,
                     &out);
    EXPECT_EQ(code, 0) << out;
    std::string dat = d.Read("data/ufo.dat");
    // Must hold before the division below: a partly written record would otherwise be rounded away
    // and the count would look right.
    ASSERT_EQ(dat.size() % kSightingSize, 0u);
    // New records may only be appended; the board's own sighting at the start keeps its bytes.
    EXPECT_EQ(dat.substr(0, before.size()), before);
    // The 2 stands for MINE and GOOD. The path-bearing packet brings the total to 3, and the other
    // cases leave it at 2.
    EXPECT_EQ(static_cast<int>(dat.size() / kSightingSize), 2 + c.records) << out;
    EXPECT_NE(dat.find(good), std::string::npos) << "the good packet beside it was not tossed\n" << out;
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(d.path())) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"data", "in", "scratch"}));
    for (const auto& [name, bytes] : Snapshot(d.path())) EXPECT_EQ(name.find("PWNED"), std::string::npos) << name;
    EXPECT_TRUE(fs::is_empty(d.File("scratch")));
  }
}

}  // namespace
}  // namespace kx
