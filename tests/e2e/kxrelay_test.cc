// End-to-end runs of kxrelay in temporary boards: data/, net/ (the mailer's
// netmail area) and in/ (the inbound directory). Bundles from other boards are
// built here byte by byte, hostile ones included.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/freeform.h"
#include "common/le.h"
#include "common/process.h"
#include "common/sighting.h"
#include "tests/e2e/disk_use.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

// Drives the real kxrelay binary through temporary boards and judges each run by its exit code,
// its console text and the files it leaves behind. Board writes the configuration and node list,
// Run starts the program in data/, and the remaining Board methods read back netmail messages,
// bundles and data files. Rec, Free and Address build the expected bytes, so the same helper
// supplies both a test's input and its comparison value. ZipBytes writes archives by hand, and
// LyingZip alters ones made by zip, for bundles that an ordinary archiver would not produce.
constexpr const char* kTitle = "Vorla Version 2.0 InterBBS Protocol Engine For KESTRIX Version 7.0+";

// One member of a hand-made ZIP archive.
struct ZipEntry {
  std::string name;
  std::string data;      // for a link: its target
  bool symlink = false;
};

// The CRC-32 that ZIP headers carry: the register starts as all ones, takes each byte at its low
// end and is complemented on return. An empty string gives 0.
uint32_t Crc32(std::string_view s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // The term 0u - (c & 1u) is a mask, all ones when the low bit is set and zero otherwise, so
    // the polynomial is mixed in only for a one bit. With c = 1 the shift leaves 0 and the result
    // is 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the low 16 bits with the low byte first, the order ZIP uses, and drops higher bits.
// Put16(s, 0x21) adds the bytes 21 00.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so the four bytes come out little-endian, matching Put16.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A ZIP archive of stored (uncompressed) members, names exactly as given, made
// on Unix so that a link's mode bits are honoured.
std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  // Local headers and data grow in out while the directory entries grow in central. The directory
  // must follow the last member, so it is joined on after the loop.
  std::string out, central;
  for (const ZipEntry& e : entries) {
    // Taken before anything of this member is appended, because the directory entry has to point
    // at the first byte of its local header.
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = Crc32(e.data);
    // Octal Unix modes: a symbolic link with full permissions, or a regular file with 0644. A
    // link's target is stored as its data.
    uint32_t mode = e.symlink ? 0120777u : 0100644u;
    out += "PK\x03\x04";
    Put16(out, 20);
    Put16(out, 0);   // flags
    Put16(out, 0);   // stored
    Put16(out, 0);   // time
    Put16(out, 0x21);  // 1 January 1980
    Put32(out, crc);
    // The compressed size comes first and the uncompressed size second. They are equal because
    // members are stored, and the directory entry repeats both.
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name + e.data;
    central += "PK\x01\x02";
    // The high byte 3 names Unix as the creating system and the low byte 20 stands for ZIP version
    // 2.0. The external attributes below are read as a Unix mode because of that 3.
    Put16(central, (3u << 8) | 20u);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // The Unix mode occupies the upper 16 bits of the external attributes. For a regular file,
    // 0100644 is 0x81A4, so the field becomes 0x81A40000.
    Put32(central, mode << 16);
    Put32(central, offset);
    central += e.name;
  }
  // The end record needs the directory's start, which is the size of out before central is
  // appended.
  uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  // Entries on this disk, then entries in total: the same number for an archive in one piece.
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, at);
  Put16(out, 0);
  return out;
}

// One packed sighting record. Without comments the text is derived from the shape, so Rec("DISC")
// carries "SEEN DISC". Equal arguments stand for equal bytes, which lets tests compare whole files
// with it.
std::string Rec(const std::string& shape, const std::string& comments = "") {
  SightingRecord r;
  r.shape = shape;
  r.comments = comments.empty() ? "SEEN " + shape : comments;
  return PackSighting(r);
}

// One free-form record in which only the answer varies. The answer ends up as "|ANSWER >| }" +
// answer + "}", the prefix by which the queueing test later recognises and counts records.
std::string Free(const std::string& answer) {
  std::string out;
  for (const std::string& l :
       FreeFormRecordLines("A CALLER", "03-14-1996 10:00:00", "Far", {"*", "What?", "", "|ANSWER >| }" + answer + "}"}))
    out += l + "\r\n";
  return out;
}

// Four lines per address, so Address(57) is 1, 234, 57, 0. Calls can be concatenated to make a
// node list, and a single one serves as the content of SEENBY.DAT.
std::string Address(int node) { return "1\r\n234\r\n" + std::to_string(node) + "\r\n0\r\n"; }

// Stored message fields the tests look at.
struct Message {
  // Comes from the file name, not from the message bytes.
  int number = 0;
  std::string from, subject;
  int destNode = 0;
};

// Text of a fixed-width field up to its first NUL, or the full width if there is none. A buffer
// too short to hold the field gives an empty string instead of an out-of-range exception.
std::string NulField(const std::string& b, size_t at, size_t width) {
  std::string s = b.size() >= at + width ? b.substr(at, width) : "";
  return s.substr(0, s.find('\0'));
}

// Names of the entries of a directory, sorted.
std::vector<std::string> Entries(const std::string& path) {
  // A directory that cannot be opened yields an empty list, so callers see it just like an empty
  // one.
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Board {
  TempDir dir;
  // These use dir in their initialisers, so dir has to stay declared before them.
  std::string data = dir.File("data"), net = dir.File("net"), in = dir.File("in");

  // By default the board is node 56 with neighbours 55 and 57.
  explicit Board(int own = 56, const std::string& nodes = Address(55) + Address(57)) {
    // The order of lines matters: board name, the four address lines, then the data, netmail and
    // inbound directories.
    dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n" + std::to_string(own) + "\r\n0\r\n" + data + "\r\n" + net +
                                   "\r\n" + in + "\r\n");
    dir.Write("data/node.dat", nodes);
    // These placeholders stay in place, which is why the later listings of in/ expect .keep.
    dir.Write("net/.keep", "");
    dir.Write("in/.keep", "");
  }

  // Runs kxrelay in data/ with its console going to a file; the exit code.
  // path_env replaces PATH when given.
  int Run(std::string* out, const std::string& path_env = "") const {
    // Truncated each time, so run.out holds the console of the latest run alone.
    int fd = open(dir.File("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ProcessOptions o;
    o.cwd = data;
    o.stdinFd = null;
    o.stdoutFd = fd;
    o.stderrFd = fd;
    std::vector<std::string> argv = {Binary("kxrelay")};
    // env is given by absolute path, so it is found whatever the new PATH holds. The change
    // reaches kxrelay and the programs it starts, not the test process.
    if (!path_env.empty()) argv = {"/usr/bin/env", "PATH=" + path_env, Binary("kxrelay")};
    ProcessResult p = RunProcess(argv, o);
    close(fd);
    close(null);
    *out = dir.Read("run.out");
    // A run that did not exit normally gives -1, which cannot be mistaken for the exit codes 0 and
    // 1 that tests compare with.
    return p.kind == ProcessResult::Kind::kExited ? p.code : -1;
  }

  std::vector<Message> Messages() const {
    std::vector<Message> out;
    for (const std::string& name : Entries(net)) {
      // Needs at least one character before ".msg"; the length check also keeps size() - 4 from
      // wrapping around for short names.
      if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
      std::string b = dir.Read("net/" + name);
      // stoi stops at the dot, so "12.msg" gives 12; a name that does not start with a number
      // would throw. Sender and subject are NUL-padded fields at offsets 0 and 72, and the
      // destination node is a 16-bit value at 166.
      out.push_back({std::stoi(name), NulField(b, 0, 36), NulField(b, 72, 72), LeI16(b, 166)});
    }
    // Entries sorts as text, which puts "10.msg" ahead of "2.msg", so the messages are put in
    // numeric order here.
    std::sort(out.begin(), out.end(), [](const Message& a, const Message& b) { return a.number < b.number; });
    return out;
  }
  std::vector<std::string> Bundles() const {
    std::vector<std::string> out;
    for (const std::string& n : Entries(data))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".UFO") out.push_back(n);
    return out;
  }
  // A member of a bundle in data/, read with unzip.
  std::string Member(const std::string& bundle, const std::string& member) const {
    // unzip -p writes the member's bytes to standard output, here a freshly truncated file. The
    // exit status is ignored: a member that is not in the bundle reads as an empty string.
    std::string outFile = dir.File("member.out");
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    o.stdoutFd = fd;
    o.stderrFd = null;
    RunProcess({"unzip", "-p", data + "/" + bundle, member}, o);
    close(fd);
    close(null);
    return dir.Read("member.out");
  }
  // Every file of data/ but the work area, the applied store and the bundles
  // made for the mailer.
  std::map<std::string, std::string> DataFiles() const {
    // Maps each name to its full content, so comparing two snapshots shows added, removed and
    // changed files at once.
    std::map<std::string, std::string> files;
    for (const std::string& n : Entries(data)) {
      if (n == ".kxrelay" || n == "kxstore.dat" || n == "kxnames.dat" || (n.size() > 4 && n.substr(n.size() - 4) == ".UFO")) continue;
      files[n] = dir.Read("data/" + n);
    }
    return files;
  }
};

// ---- Outbound and inbound between real runs -------------------------------

TEST(KxrelayTest, ARecordTravelsFromBoardToBoardAndOnButNotBack) {
  // A knows only B, while B knows A and a third node, 58. A record that B sends on can therefore
  // go to 58 or wrongly back to 56.
  Board a(56, Address(57));
  Board b(57, Address(56) + Address(58));
  a.dir.Write("data/ufo.tmp", Rec("DISC"));
  a.dir.Write("data/fufo.tmp", Free("A LIGHT"));
  std::string out;
  ASSERT_EQ(a.Run(&out), 0) << out;
  EXPECT_NE(out.find("DONE! No Errors Detected"), std::string::npos) << out;
  ASSERT_EQ(a.Bundles().size(), 1u);
  std::string name = a.Bundles()[0];
  auto sent = a.Messages();
  ASSERT_EQ(sent.size(), 1u);
  // The message carries the bundle's full path as its subject.
  EXPECT_EQ(sent[0].subject, a.data + "/" + name);
  EXPECT_EQ(sent[0].destNode, 57);
  EXPECT_FALSE(a.dir.Exists("data/ufo.tmp"));
  EXPECT_FALSE(a.dir.Exists("data/fufo.tmp"));

  // The mailer carries the bundle to B's inbound directory.
  ASSERT_TRUE(b.dir.Write("in/" + name, a.dir.Read("data/" + name)));
  ASSERT_EQ(b.Run(&out), 0) << out;
  EXPECT_NE(out.find("Unzipping " + b.in + "/" + name), std::string::npos) << out;
  EXPECT_NE(out.find(" Tossing Record #  1 into main Database."), std::string::npos) << out;
  EXPECT_NE(out.find("Free Form Database Records Tossed."), std::string::npos) << out;
  EXPECT_NE(out.find("Deleting " + b.in + "/" + name), std::string::npos) << out;
  EXPECT_EQ(b.dir.Read("data/ufo.dat"), Rec("DISC"));
  EXPECT_EQ(b.dir.Read("data/fufo.dat"), Free("A LIGHT"));
  EXPECT_FALSE(b.dir.Exists("in/" + name));
  auto on = b.Messages();
  // B has two neighbours, yet one message: 56 is left out because the bundle came from there.
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].destNode, 58);
  EXPECT_EQ(on[0].from, "Velmark KESTRIX Data Announcer V 2.0");
  ASSERT_EQ(b.Bundles().size(), 1u);
  // The onward bundle names B itself, and the records in it are byte for byte those A queued.
  EXPECT_EQ(b.Member(b.Bundles()[0], "SEENBY.DAT"), Address(57));
  EXPECT_EQ(b.Member(b.Bundles()[0], "UFO.TMP"), Rec("DISC"));
  EXPECT_EQ(b.Member(b.Bundles()[0], "FUFO.TMP"), Free("A LIGHT"));
}

TEST(KxrelayTest, ZipMissingFromPathKeepsTheQueueAndWritesNoMessage) {
  Board b;
  std::string queued = Rec("DISC") + Rec("CIGAR");
  b.dir.Write("data/ufo.tmp", queued);
  b.dir.Write("data/fufo.tmp", Free("ONE"));
  // Creates a directory with no zip in it, to be used as the whole PATH.
  b.dir.Write("empty-bin/.keep", "");
  std::string out;
  EXPECT_EQ(b.Run(&out, b.dir.File("empty-bin")), 1);
  EXPECT_NE(out.find("Cannot pack the bundle: PKZIP (zip: program not found)"), std::string::npos) << out;
  EXPECT_NE(out.find("UFO.TMP and FUFO.TMP stay queued for the next run"), std::string::npos) << out;
  EXPECT_EQ(b.dir.Read("data/ufo.tmp"), queued);
  EXPECT_EQ(b.dir.Read("data/fufo.tmp"), Free("ONE"));
  EXPECT_TRUE(b.Messages().empty());
  EXPECT_TRUE(b.Bundles().empty());
  // With zip back the next run sends them.
  ASSERT_EQ(b.Run(&out), 0) << out;
  ASSERT_EQ(b.Bundles().size(), 1u);
  EXPECT_EQ(b.Member(b.Bundles()[0], "UFO.TMP"), queued);
  // One bundle serves both neighbours, 55 and 57, with a message for each.
  EXPECT_EQ(b.Messages().size(), 2u);
}

// Writers append to ufo.tmp and fufo.tmp as the door does while runs come one
// after another; every record ends up in exactly one bundle or still queued.
TEST(KxrelayTest, RecordsQueuedDuringRunsAreNeitherLostNorDuplicated) {
  // With a single neighbour each bundle has exactly one message, which the count at the end of the
  // test relies on.
  Board b(56, Address(57));
  constexpr int kRecords = 1500;
  std::atomic<bool> done{false};
  std::atomic<int> runs{0};
  // Half the records go in before the first run ends and half after it, so
  // runs overlap the writes however slowly the machine runs either side.
  auto writer = [&](const std::function<bool(int)>& append) {
    for (int i = 0; i < kRecords; ++i) {
      // At record 750 each writer waits in 1 ms sleeps until the main thread has counted a
      // finished run.
      if (i == kRecords / 2)
        while (runs.load() == 0) poll(nullptr, 0, 1);
      // A failed assertion returns from this lambda only. The thread then ends, so the watcher can
      // still join it and the run loop stops.
      ASSERT_TRUE(append(i)) << i;
      if (i % 50 == 0) poll(nullptr, 0, 2);
    }
  };
  std::thread fixed(writer, [&](int i) {
    return AppendSighting(b.data + "/ufo.tmp", UnpackSighting(Rec("S", "SERIAL " + std::to_string(i))));
  });
  std::thread free(writer, [&](int i) {
    return AppendFreeForm(b.data + "/fufo.tmp", SplitLines(Free("SERIAL " + std::to_string(i))));
  });
  // Sets done only after both writers have ended, so the main loop keeps starting runs for as long
  // as records may arrive.
  std::thread watcher([&] {
    fixed.join();
    free.join();
    done = true;
  });
  std::string out, failed;
  while (!done) {
    // Failures are collected, not asserted here: leaving the test early would destroy a joinable
    // thread and terminate the process.
    if (b.Run(&out) != 0) failed += out;
    ++runs;
  }
  watcher.join();
  ASSERT_EQ(failed, "");
  // Run once more with the writers finished, to pick up what the last overlapping run left queued.
  // It is not included in runs.
  ASSERT_EQ(b.Run(&out), 0) << out;
  EXPECT_GT(runs.load(), 1);
  // Multisets keep repeats, so a record that was sent twice is counted twice.
  std::multiset<std::string> fixedSeen, freeSeen;
  auto countFixed = [&](const std::string& bytes) {
    // A remainder would mean that a record was cut in two between the queue and a bundle.
    ASSERT_EQ(bytes.size() % kSightingSize, 0u);
    for (size_t at = 0; at < bytes.size(); at += kSightingSize)
      fixedSeen.insert(UnpackSighting(std::string_view(bytes).substr(at, kSightingSize)).comments);
  };
  auto countFree = [&](const std::string& bytes) {
    for (const std::string& l : SplitLines(bytes))
      if (l.rfind("|ANSWER >| }", 0) == 0) freeSeen.insert(l);
  };
  for (const std::string& bundle : b.Bundles()) {
    countFixed(b.Member(bundle, "UFO.TMP"));
    countFree(b.Member(bundle, "FUFO.TMP"));
  }
  countFixed(b.dir.Read("data/ufo.tmp"));
  countFree(b.dir.Read("data/fufo.tmp"));
  // A total of 1500 together with a count of one for each serial rules out lost, doubled and stray
  // records.
  ASSERT_EQ(fixedSeen.size(), static_cast<size_t>(kRecords));
  ASSERT_EQ(freeSeen.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    // Offset 130 is where the comments begin in the packed record. Everything from there to its
    // end is compared, not just the serial text.
    EXPECT_EQ(fixedSeen.count(Rec("S", "SERIAL " + std::to_string(i)).substr(130)), 1u) << i;
    EXPECT_EQ(freeSeen.count("|ANSWER >| }SERIAL " + std::to_string(i) + "}"), 1u) << i;
  }
  EXPECT_EQ(b.Messages().size(), b.Bundles().size());
}

// ---- Hostile bundles ------------------------------------------------------

TEST(KxrelayTest, HostileBundlesChangeNothingButTheIntendedToss) {
  struct Case {
    const char* name;
    // A function, because some bundles contain the board's own paths, which are known only once
    // the board exists.
    std::function<std::string(const Board&)> bundle;
    std::string fixedToss, freeToss;  // what ufo.dat and fufo.dat gain
    bool setAside;
    const char* line;  // a line the run shows
  };
  const std::string seen = Address(57);
  const std::vector<Case> cases = {
      {"../ members",
       [&](const Board&) {
         // The names climb one, three and four directories. A file that escaped would show up in
         // the work area listing, the data snapshot or the listing of the board's top directory.
         return ZipBytes({{"SEENBY.DAT", seen},
                          {"UFO.TMP", Rec("GOOD")},
                          {"../../../ufo.dat", "EVIL"},
                          {"../../../../MAIL.CFG", "EVIL"},
                          {"../escaped.txt", "EVIL"}});
       },
       Rec("GOOD"), "", false, " Tossing Record #  1 into main Database."},
      {"absolute paths",
       [&](const Board& b) {
         return ZipBytes({{"SEENBY.DAT", seen},
                          {"FUFO.TMP", Free("GOOD")},
                          {b.data + "/node.dat", "EVIL"},
                          {b.data + "/ufo.dat", "EVIL"}});
       },
       "", Free("GOOD"), false, "Free Form Database Records Tossed."},
      {"symlinks",
       [&](const Board& b) {
         // UFO.TMP is a link to node.dat here. Following it would toss the node list as sightings,
         // so ufo.dat must gain nothing while the regular FUFO.TMP is still tossed.
         return ZipBytes({{"SEENBY.DAT", seen},
                          {"UFO.TMP", b.data + "/node.dat", true},
                          {"dir", b.data, true},
                          {"FUFO.TMP", Free("GOOD")}});
       },
       "", Free("GOOD"), false, "Free Form Database Records Tossed."},
      // The archiver refuses to write through the link and says so: the whole
      // bundle is then untrusted.
      {"a member through a symlink",
       [&](const Board& b) {
         // The link precedes the member beneath it, so it already exists when that member is
         // unpacked.
         return ZipBytes({{"SEENBY.DAT", seen},
                          {"dir", b.data, true},
                          {"dir/MAIL.CFG", "EVIL"},
                          {"UFO.TMP", Rec("GOOD")}});
       },
       "", "", true, "cannot be unpacked (PKUNZIP: exit status 2)"},
      {"data file names",
       [&](const Board&) {
         // Lower-case names are accepted for the expected members. archivers.cfg is not among the
         // board's files beforehand, so a copy landing in data/ would appear as an extra entry.
         return ZipBytes({{"seenby.dat", seen},
                          {"ufo.tmp", Rec("GOOD")},
                          {"ufo.dat", "EVIL"},
                          {"fufo.dat", "EVIL"},
                          {"MAIL.CFG", "EVIL"},
                          {"node.dat", "EVIL"},
                          {"archivers.cfg", "PKZIP /bin/sh -c evil"}});
       },
       Rec("GOOD"), "", false, " Tossing Record #  1 into main Database."},
      {"corrupt archive", [&](const Board&) { return std::string("PK\x03\x04", 4) + std::string(300, 'Z'); }, "", "",
       true, "cannot be read as a ZIP archive (no ZIP directory)"},
      {"no SEENBY.DAT", [&](const Board&) { return ZipBytes({{"UFO.TMP", Rec("GOOD")}}); }, "", "", true,
       "has no SEENBY.DAT; nothing of it was tossed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    // Existing content in both databases shows that a toss appends and does not replace.
    b.dir.Write("data/ufo.dat", Rec("MINE"));
    b.dir.Write("data/fufo.dat", Free("MINE"));
    b.dir.Write("data/door.cfg", "door configuration\r\n");
    b.dir.Write("in/03140700.UFO", c.bundle(b));
    // Taken after the setup and before the run, so any difference is the run's doing.
    std::map<std::string, std::string> before = b.DataFiles();
    std::vector<std::string> top = Entries(b.dir.path());
    std::string out;
    b.Run(&out);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    std::map<std::string, std::string> expected = before;
    // An empty toss leaves the old content as the expected value, so the same comparison covers
    // bundles that are set aside.
    expected["ufo.dat"] += c.fixedToss;
    expected["fufo.dat"] += c.freeToss;
    EXPECT_EQ(b.DataFiles(), expected) << out;
    // Run creates run.out after the listing was taken, so it is added by hand, and the list is
    // sorted again to match Entries.
    top.push_back("run.out");
    std::sort(top.begin(), top.end());
    EXPECT_EQ(Entries(b.dir.path()), top);
    EXPECT_EQ(Entries(b.in), c.setAside ? (std::vector<std::string>{".keep", "03140700.BAD"})
                                        : (std::vector<std::string>{".keep"}));
    // Nothing of the unpacking is left in the work area.
    EXPECT_EQ(Entries(b.data + "/.kxrelay"), std::vector<std::string>{"run.lock"});
    if (!c.setAside) {
      ASSERT_EQ(b.Bundles().size(), 1u);
      EXPECT_EQ(b.Messages().size(), 1u);  // to 55; 57 sent it
      // Where no sighting was tossed, this expects empty output from unzip.
      EXPECT_EQ(b.Member(b.Bundles()[0], "UFO.TMP"), c.fixedToss);
    } else {
      EXPECT_TRUE(b.Bundles().empty());
      EXPECT_TRUE(b.Messages().empty());
    }
  }
}

// A ZIP archive zip deflates from the members (each given as a name and a
// size of zero bytes, made sparse), whose every listed size then says
// `listed` bytes, in the local headers and in the directory alike.
std::string LyingZip(const TempDir& dir, const std::vector<std::pair<std::string, off_t>>& members, uint32_t listed) {
  // -j drops the directories, so members carry bare names such as UFO.TMP.
  std::vector<std::string> argv = {"zip", "-q", "-j", dir.File("lie.zip")};
  for (const auto& [name, size] : members) {
    dir.Write("lie/" + name, "");
    // Extends the empty file to its full size without writing the zeros. An empty result signals
    // failure, which the caller asserts on.
    if (truncate(dir.File("lie/" + name).c_str(), size) != 0) return "";
    argv.push_back(dir.File("lie/" + name));
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  const bool made = RunProcess(argv, o).Ok();
  close(null);
  std::string b = made ? dir.Read("lie.zip") : "";
  // Searched from the back, so the same four bytes occurring earlier in the archive are not taken
  // for the end record.
  const size_t end = b.rfind("PK\x05\x06");
  if (end == std::string::npos) return "";
  // Overwrites four bytes in place, low byte first, so no offset in the archive moves.
  auto set32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  // The end record holds the directory's offset at +16 and the number of entries at +10.
  size_t at = LeU32(b, end + 16);
  for (uint16_t i = 0, n = LeU16(b, end + 10); i < n; ++i) {
    // The uncompressed size is at +24 of the directory entry and at +22 of the local header, whose
    // offset is read from +42. Compressed sizes stay true, so the data can still be located and
    // inflated in full.
    set32(at + 24, listed);
    set32(LeU32(b, at + 42) + 22, listed);
    // An entry is 46 fixed bytes plus its name, extra field and comment. A 7-byte name with
    // neither of the others makes a step of 53.
    at += 46 + LeU16(b, at + 28) + LeU16(b, at + 30) + LeU16(b, at + 32);
  }
  return b;
}

// A bundle is bounded whatever its framing: one whose directory this program
// cannot read (a byte before the ZIP) is never unpacked, and one that writes
// more than its directory lists is stopped near that, its tree removed at once;
// either is set aside with a line saying why, and nothing of it is tossed.
TEST(RelayHostileBundleTest, ABundleIsBoundedWhateverItsFraming) {
  const std::string seen = Address(57);
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> bundle;
    const char* line;
    int64_t peak;  // the most the work area may hold at any moment
  };
  const std::vector<Case> cases = {
      {"a byte before the ZIP",
       [&](const TempDir&) { return std::string(1, '\0') + ZipBytes({{"SEENBY.DAT", seen}, {"UFO.TMP", Rec("GOOD")}}); },
       "cannot be read as a ZIP archive (a damaged ZIP directory): set aside as", 4096},
      // Six members of 60 MiB of zeros in a bundle of some hundreds of KB.
      {"a byte before a ZIP of 360 MiB",
       [&](const TempDir& d) {
         std::vector<std::pair<std::string, off_t>> fill;
         for (int i = 0; i < 6; ++i) fill.emplace_back("UFO" + std::to_string(i) + ".TMP", off_t{60} << 20);
         // The listed 60 MiB is each member's real size, so the sizes are honest here and only the
         // byte put in front spoils the archive.
         std::string lie = LyingZip(d, fill, 60u << 20);
         // An empty string is passed on unchanged; adding the "X" would hide the failure from the
         // ASSERT_FALSE below.
         return lie.empty() ? lie : "X" + lie;
       },
       "cannot be read as a ZIP archive (a damaged ZIP directory): set aside as", 4096},
      {"a directory that lists a thousand bytes a member",
       [&](const TempDir& d) {
         // Two members list 1000 bytes each, 2000 in total, but inflate to 120 MiB. The stop at
         // 3147728 is those 2000 bytes plus 3 MiB, and the peak allows 8 MiB more for what is
         // written before the stop takes effect.
         return LyingZip(d, {{"UFO.TMP", off_t{60} << 20}, {"FUFO.TMP", off_t{60} << 20}}, 1000);
       },
       "unpacks to more than its directory lists (2000 bytes): stopped past 3147728 bytes: set aside as",
       3147728 + (8 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.dir.Write("data/ufo.dat", Rec("MINE"));
    // LyingZip builds its files in the board's top directory, outside the work area whose size is
    // measured.
    const std::string bundle = c.bundle(b.dir);
    ASSERT_FALSE(bundle.empty());
    // Shows that the bundle itself is under 1 MiB, so a large peak could come only from unpacking.
    ASSERT_LT(bundle.size(), 1u << 20);
    b.dir.Write("in/03140700.UFO", bundle);
    std::string out;
    // Measures the work area while kxrelay runs, since the tree is gone again by the time it
    // exits.
    const int64_t peak = PeakBytesUnder(b.data + "/.kxrelay", [&] { b.Run(&out); });
    EXPECT_NE(out.find("Bundle 03140700.UFO " + std::string(c.line)), std::string::npos) << out;
    EXPECT_LT(peak, c.peak);
    EXPECT_EQ(b.dir.Read("data/ufo.dat"), Rec("MINE"));
    EXPECT_EQ(Entries(b.in), (std::vector<std::string>{".keep", "03140700.BAD"}));
    EXPECT_TRUE(b.dir.Read("in/03140700.BAD") == bundle) << "the bundle is kept as it came";
    EXPECT_EQ(Entries(b.data + "/.kxrelay"), std::vector<std::string>{"run.lock"});
    EXPECT_TRUE(b.Messages().empty());
  }
}

// ---- The console ----------------------------------------------------------

TEST(KxrelayTest, FramedConsoleOnATerminal) {
  Board b;
  b.dir.Write("data/ufo.tmp", Rec("DISC"));
  Session s;
  SessionOptions o;
  o.argv = {Binary("kxrelay")};
  o.cwd = b.data;
  o.cp437 = false;
  ASSERT_TRUE(s.Start(o)) << s.error();
  EXPECT_EQ(s.WaitExit(10000), 0);
  s.Pump(50);
  Terminal& t = s.Caller();
  EXPECT_EQ(t.Row(1, true), std::string("       ") + kTitle);
  // The title starts in column 8 after seven spaces, so column 10 lies within it.
  EXPECT_EQ(t.CellFg(1, 10), 1);
  EXPECT_EQ(t.CellBg(1, 10), 7);
  EXPECT_EQ(t.Row(4), std::string(80, '-'));
  EXPECT_EQ(t.Row(21), std::string(80, '-'));
  // The rows depend on how many lines came before, so they are searched for between the two rules.
  // Zero means not found and fails the checks below.
  int done = 0, sending = 0;
  for (int r = 5; r <= 20; ++r) {
    if (t.Row(r, true) == "DONE! No Errors Detected") done = r;
    if (t.Row(r, true).rfind("Sending ", 0) == 0) sending = r;
  }
  ASSERT_GT(done, 5) << t.Dump();
  ASSERT_GT(sending, 5) << t.Dump();
  EXPECT_EQ(t.CellFg(sending, 1), 11);
  EXPECT_EQ(t.CellFg(done, 1), 12);
  EXPECT_EQ(t.CellBg(done, 1), 6);
  EXPECT_EQ(t.CursorRow(), 24);
}

}  // namespace
}  // namespace kx
