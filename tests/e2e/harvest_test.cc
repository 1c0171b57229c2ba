// End-to-end tests of kxharvest: the real program run in temporary boards on
// packets written by crashmail's crashwrite and by byte fixtures, in bundles
// made by the Debian archivers. A test whose tool is missing is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/export.h"
#include "common/process.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/disk_use.h"
#include "tests/e2e/call_kill.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

bool Have(const std::string& program) { return Installed(program.c_str()); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: expanded
// in the test body it ends the test, while inside a helper it would end only the helper.
#define REQUIRE_TOOL(t) \
  if (!Have(t)) GTEST_SKIP() << t << " is not installed"

// Runs a program quietly in dir; true when it exits 0.
bool Run(const std::vector<std::string>& argv, const std::string& dir) { return RunQuiet(argv, dir).Ok(); }

// A board: a data directory with the echomail configuration and an inbound
// directory for bundles.
class Board {
 public:
  // Write creates data/ as the parent of echo.cfg; the other directories need their own calls. The
  // inbound path put in the configuration is absolute, so it holds although kxharvest runs with
  // data/ as its working directory.
  Board() {
    dir_.Write("data/echo.cfg",
               "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" + dir_.File("in") + "\r\nspare\r\n");
    fs::create_directories(dir_.File("in"));
    fs::create_directories(dir_.File("work"));
    fs::create_directories(dir_.File("scratch"));
  }
  std::string Data(std::string_view name = "") const { return dir_.File("data/" + std::string(name)); }
  std::string In(std::string_view name = "") const { return dir_.File("in/" + std::string(name)); }
  std::string Work(std::string_view name = "") const { return dir_.File("work/" + std::string(name)); }
  const TempDir& dir() const { return dir_; }

  // Runs kxharvest in the data directory with stdout to a file; its exit code.
  int Harvest() {
    // The log is truncated on each call, so output() shows the latest run only. Tests that harvest
    // twice must check the first run's messages before starting the second.
    std::string log = dir_.File("harvest.log");
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    o.cwd = Data();
    // Both streams share one open descriptor and so one file offset: the messages land in the
    // order they were written and neither stream overwrites the other.
    o.stdoutFd = o.stderrFd = out;
    // The scratch tree goes where the test can see it.
    ProcessResult r = RunProcess({"env", "TMPDIR=" + dir_.File("scratch"), Binary("kxharvest"), "echo.cfg"}, o);
    close(out);
    output_ = dir_.Read("harvest.log");
    // A run that did not end by exiting gives -1, which differs from the exit codes 0, 1 and 2
    // that the tests expect, so a crash fails a test even where an error exit is wanted.
    return r.kind == ProcessResult::Kind::kExited ? r.code : -1;
  }
  const std::string& output() const { return output_; }
  std::string UfoDat() const { return dir_.Read("data/ufo.dat"); }
  std::string FufoDat() const { return dir_.Read("data/fufo.dat"); }
  // Harvest() points TMPDIR at this directory, so anything left here was left behind by the run.
  // The directory itself must exist, since fs::is_empty throws for a missing path.
  bool ScratchEmpty() const { return fs::is_empty(dir_.File("scratch")); }

 private:
  TempDir dir_;
  std::string output_;
};

// One message written by crashwrite into a fresh packet; its bytes, or empty
// when crashwrite failed. The body lines go into its text file with LF ends
// (crashwrite sends them CR-separated).
std::string CrashWrite(const Board& b, const std::string& from, const std::string& to, const std::string& subject,
                       const std::vector<std::string>& body) {
  // The counter gives each call a directory of its own, even within one board, so the search below
  // can find only the packet this call made.
  static int n = 0;
  std::string dir = b.Work("cw" + std::to_string(++n));
  fs::create_directories(dir);
  std::string text;
  for (const std::string& l : body) text += l + "\n";
  b.dir().Write("work/cw" + std::to_string(n) + "/body.txt", text);
  if (!Run({"crashwrite", "DIR", dir, "FROMNAME", from, "TONAME", to, "SUBJECT", subject, "AREA", "UFO_SIGHTINGS",
            "FROMADDR", "1:2/3", "TOADDR", "1:2/4", "ORIGIN", "Test Board", "TEXT", dir + "/body.txt"},
           dir)) {
    return "";
  }
  // The packet's file name is chosen by crashwrite, so it is found by its extension. TempDir::Read
  // takes names relative to the board's directory, hence the conversion with fs::relative.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pkt") return b.dir().Read(fs::relative(e.path(), b.dir().path()).string());
  }
  return "";
}

// The packet with the first message's text replaced (its other bytes kept).
std::string WithText(const std::string& packet, const std::string& text) {
  // Skips the 58-byte packet header and the 34 fixed bytes of the message header, then the three
  // NUL-terminated strings (recipient, sender, subject), leaving `at` on the first byte of the
  // text. The fixed part is jumped by size because its date field holds a NUL of its own, which
  // would throw off the count.
  size_t at = 58 + 34;
  for (int i = 0; i < 3; ++i) at = packet.find('\0', at) + 1;
  // The tail is copied from the text's own NUL onward, so the new text stays terminated and the
  // packet keeps its ending. The packet must hold a whole message: callers check for the empty
  // string of a failed CrashWrite first.
  size_t end = packet.find('\0', at);
  return packet.substr(0, at) + text + packet.substr(end);
}

// Ten lines, one whole fixed record; the test of twelve-line messages counts on that number.
std::vector<std::string> ExportLines() { return FixExportLines(fixture::SampleSighting()); }

// The bytes ufo.dat should hold for the record that FixedPacket(shape) carries. The shape is the
// only field that differs from the sample, and it is what keeps records distinct: two packets with
// the same shape would count as one sighting and be stored once.
std::string Sighting(const char* shape) {
  SightingRecord r = fixture::SampleSighting();
  r.shape = FitField(shape, 25);
  return PackSighting(r);
}

// Each test gets a new fixture object and so a new, empty board. The skip in SetUp keeps the test
// body from running when crashwrite is absent.
class HarvestCrashWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("crashwrite")) GTEST_SKIP() << "crashwrite is not installed";
  }
  // Harvests one crashwrite packet placed loose in the data directory.
  void HarvestLoose(const std::string& packet) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on to
    // its own checks, which then fail as well.
    ASSERT_FALSE(packet.empty()) << "crashwrite failed";
    ASSERT_TRUE(board_.dir().Write("data/0000ABCD.PKT", packet));
    ASSERT_EQ(board_.Harvest(), 0) << board_.output();
    EXPECT_FALSE(fs::exists(board_.Data("0000ABCD.PKT"))) << "the scanned packet is deleted";
  }
  Board board_;
};

// The round trip: the sample sighting is turned into export lines, sent through a packet and
// harvested, and must come back as the same packed bytes.
TEST_F(HarvestCrashWriteTest, FixedMessageGivesTheExportedRecord) {
  HarvestLoose(CrashWrite(board_, "KESTRIX", "KESTRIX", "FIXED", ExportLines()));
  EXPECT_EQ(board_.UfoDat(), PackSighting(fixture::SampleSighting()));
  EXPECT_NE(board_.output().find("Tossing Fixed Record #:  1"), std::string::npos) << board_.output();
  EXPECT_TRUE(board_.ScratchEmpty());
}

// The three body lines lose their leading '+' and are framed by a line holding 0x01 and one
// holding 0x02, which makes the five lines, each ended by CR LF.
TEST_F(HarvestCrashWriteTest, FreeMessageGivesAFiveLineRecord) {
  HarvestLoose(CrashWrite(board_, "KESTRIX", "KESTRIX", "FREE", {"+Enter By: JOE", "+System: BOARD", "+*"}));
  EXPECT_EQ(board_.FufoDat(), "\x01\r\nEnter By: JOE\r\nSystem: BOARD\r\n*\r\n\x02\r\n");
}

TEST_F(HarvestCrashWriteTest, OtherRecipientOrLowerCaseIsCountedNotTossed) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"KESTRIX", "ALL"}, {"kestrix", "KESTRIX"}, {"KESTRIX", "kestrix"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    // A new board for each case starts the message count at 1 again and leaves no database from
    // the case before. A ufo.dat that was never created reads as an empty string, which is what
    // the last check accepts.
    Board b;
    std::string p = CrashWrite(b, c.from, c.to, "FIXED", ExportLines());
    ASSERT_FALSE(p.empty());
    ASSERT_TRUE(b.dir().Write("data/0000ABCD.PKT", p));
    ASSERT_EQ(b.Harvest(), 0);
    EXPECT_NE(b.output().find("Processing Message #:  1"), std::string::npos) << b.output();
    EXPECT_EQ(b.UfoDat(), "");
  }
}

TEST_F(HarvestCrashWriteTest, TwelveEightOrTwentyPlusLines) {
  // Twelve lines are one whole record and two more. The first eight of them lack the record's last
  // two lines, so the record expected from them has blank duration and comments, padded to the
  // field widths of 15 and 77.
  std::vector<std::string> twelve = ExportLines();
  twelve.push_back("+ELEVEN");
  twelve.push_back("+TWELVE");
  std::vector<std::string> eight(twelve.begin(), twelve.begin() + 8);
  SightingRecord short_one = fixture::SampleSighting();
  short_one.duration = std::string(15, ' ');
  short_one.comments = std::string(77, ' ');
  // Two sightings saved into one .FIX file in the same hour go out as one message.
  SightingRecord other = fixture::SampleSighting();
  other.shape = FitField("CIGAR", 25);
  std::vector<std::string> twenty = ExportLines(), second = FixExportLines(other);
  twenty.insert(twenty.end(), second.begin(), second.end());

  std::string p1 = CrashWrite(board_, "KESTRIX", "KESTRIX", "FIXED", twelve);
  std::string p2 = CrashWrite(board_, "KESTRIX", "KESTRIX", "FIXED", eight);
  std::string p3 = CrashWrite(board_, "KESTRIX", "KESTRIX", "FIXED", twenty);
  ASSERT_TRUE(board_.dir().Write("data/00000001.PKT", p1));
  ASSERT_TRUE(board_.dir().Write("data/00000002.PKT", p2));
  ASSERT_TRUE(board_.dir().Write("data/00000003.PKT", p3));
  ASSERT_EQ(board_.Harvest(), 0);
  // Four records arrive: the sample from the twelve lines, the short one from the eight, and the
  // sample again with the cigar from the twenty. The repeated sample is dropped, which leaves
  // three.
  std::string dat = board_.UfoDat();
  // The sample sighting comes in two messages: it is one sighting, stored once.
  ASSERT_EQ(dat.size(), 3 * kSightingSize) << board_.output();
  EXPECT_NE(board_.output().find("is held already: passed by"), std::string::npos) << board_.output();
  // Directory order decides the order of the packets; each record is whole.
  std::vector<SightingRecord> got;
  // The size asserted above is an exact multiple of kSightingSize, so each slice is a full record.
  // Counting matches instead of comparing the whole file keeps the check free of the packets'
  // order.
  for (size_t at = 0; at < dat.size(); at += kSightingSize) got.push_back(UnpackSighting(dat.substr(at, kSightingSize)));
  EXPECT_EQ(std::count(got.begin(), got.end(), fixture::SampleSighting()), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), short_one), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), other), 1);
  // The twelve-line message's last two lines make no record: they are noted.
  EXPECT_EQ(board_.dir().Read("data/kxharvest.rej"),
            "00000001.PKT byte 58: 2 lines left over\r\n+ELEVEN\r\n+TWELVE\r\n");
  // Byte 58 is where the packet's first message begins, straight after the 58-byte packet header;
  // the same position appears in the reject file and on the screen.
  EXPECT_NE(board_.output().find("2 lines of the message at 00000001.PKT byte 58 make no whole record"),
            std::string::npos)
      << board_.output();
}

TEST_F(HarvestCrashWriteTest, MergedFreeMessageGivesEachRecord) {
  // Two exports of four lines each, run together with nothing between them. The expected output
  // splits them before the second "+Enter By:" line and frames each on its own.
  HarvestLoose(CrashWrite(board_, "KESTRIX", "KESTRIX", "FREE",
                          {"+Enter By: ANN", "+Time and Date: 01-02-1996 10:00:00", "+System: BOARD", "+LIGHTS",
                           "+Enter By: BOB", "+Time and Date: 01-02-1996 10:05:00", "+System: BOARD", "+DISC"}));
  EXPECT_EQ(board_.FufoDat(),
            "\x01\r\nEnter By: ANN\r\nTime and Date: 01-02-1996 10:00:00\r\nSystem: BOARD\r\nLIGHTS\r\n\x02\r\n"
            "\x01\r\nEnter By: BOB\r\nTime and Date: 01-02-1996 10:05:00\r\nSystem: BOARD\r\nDISC\r\n\x02\r\n");
}

TEST_F(HarvestCrashWriteTest, ControlTearAndOriginLinesNeverReachTheDatabase) {
  // crashwrite adds the AREA line, a MSGID kludge, its tear line and the
  // origin; the body adds a kludge that looks like a record line.
  std::string p = CrashWrite(board_, "KESTRIX", "KESTRIX", "FREE",
                             {"\x01+KLUDGE", "+ONE", "plain line", "--- +tear", " * Origin: +x", "+TWO"});
  // These two checks make sure crashwrite really added its tear and origin lines; without them the
  // test could pass on a packet that had nothing to filter.
  ASSERT_NE(p.find("--- CrashWrite"), std::string::npos);
  ASSERT_NE(p.find(" * Origin: Test Board"), std::string::npos);
  HarvestLoose(p);
  // A '+' counts only in the first column. The kludge begins with 0x01, and the tear and origin
  // lines carry their '+' further in, so just ONE and TWO are left.
  EXPECT_EQ(board_.FufoDat(), "\x01\r\nONE\r\nTWO\r\n\x02\r\n");
}

TEST_F(HarvestCrashWriteTest, LastLineWithoutCrAndCrInsideCrLfLine) {
  // crashwrite always ends the text with its origin line, so these texts are
  // put into its packet in place of its own.
  std::string base = CrashWrite(board_, "KESTRIX", "KESTRIX", "FREE", {"+X"});
  ASSERT_FALSE(base.empty());
  // The last piece, "+LOST", has no line end and is dropped. In the second packet the lines end in
  // CR LF, so the lone CR between A and B is part of the line and is stored with it.
  ASSERT_TRUE(board_.dir().Write("data/00000001.PKT", WithText(base, "+ONE\r+TWO\r+LOST")));
  ASSERT_TRUE(board_.dir().Write("data/00000002.PKT", WithText(base, "+A\rB\r\n+C\r\n+LOST")));
  ASSERT_EQ(board_.Harvest(), 0);
  EXPECT_EQ(board_.FufoDat(), "\x01\r\nONE\r\nTWO\r\n\x02\r\n\x01\r\nA\rB\r\nC\r\n\x02\r\n");
}

// A bundle of one packet made with an archiver in the work directory and moved
// into the inbound directory under `name`.
bool MakeBundle(const Board& b, const std::vector<std::string>& command, const std::string& packet,
                const std::string& name) {
  // A new directory for each call makes the archiver create its archive afresh instead of adding
  // to one from an earlier call.
  static int n = 0;
  std::string dir = b.Work("bundle" + std::to_string(++n));
  fs::create_directories(dir);
  b.dir().Write("work/bundle" + std::to_string(n) + "/0000ABCD.PKT", packet);
  // The command must end with the archive's name, because the packet is appended after it and the
  // rename below takes the last element as its source. For example {"zip", "-q", "B.ZIP"} runs
  // "zip -q B.ZIP 0000ABCD.PKT" and then moves B.ZIP to in/<name>.
  std::vector<std::string> argv = command;
  argv.push_back("0000ABCD.PKT");
  if (!Run(argv, dir)) return false;
  std::error_code ec;
  // The overload with an error code reports a missing archive as false instead of throwing out of
  // the test.
  fs::rename(dir + "/" + command[command.size() - 1], b.In(name), ec);
  return !ec;
}

// Built from byte fixtures, so tests that use it don't need crashwrite. Sighting() with the same
// shape gives the record it should produce.
std::string FixedPacket(const char* shape) {
  SightingRecord r = fixture::SampleSighting();
  r.shape = FitField(shape, 25);
  return fixture::PacketBytes({{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(r))}});
}

// The bundle names carry only a weekday, not the archive kind, so the extractor announced for each
// must have been chosen from the file's contents. The tool's name doubles as the record's shape,
// which ties the stored record to its own bundle.
TEST(HarvestBundleTest, EveryKindDebianToolsCreate) {
  struct Case {
    const char* tool;
    std::vector<std::string> command;  // the archive name last
    const char* name;
    const char* shown;
  } cases[] = {
      {"zip", {"zip", "-q", "B.ZIP"}, "0000FFFF.MO1", "Unzipping "},
      {"arj", {"arj", "a", "-y", "B.ARJ"}, "0000FFFF.TU0", "UnArjing "},
      {"jlha", {"jlha", "a", "B.LZH"}, "0000FFFF.WE0", "UnLharcing "},
      {"arc", {"arc", "a", "B.ARC"}, "0000FFFF.TH0", "UnPaking "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!Have(c.tool)) {
      // GTEST_SKIP would leave the whole test here; a printed line and `continue` let the other
      // archivers still be tried.
      std::cout << "[  SKIPPED ] " << c.tool << " is not installed\n";
      continue;
    }
    Board b;
    ASSERT_TRUE(MakeBundle(b, c.command, FixedPacket(c.tool), c.name));
    std::string bundle = b.dir().Read("in/" + std::string(c.name));
    ASSERT_EQ(b.Harvest(), 0) << b.output();
    EXPECT_NE(b.output().find(c.shown + b.In(c.name)), std::string::npos) << b.output();
    EXPECT_EQ(b.UfoDat(), Sighting(c.tool)) << b.output();
    EXPECT_EQ(b.dir().Read("in/" + std::string(c.name)), bundle) << "the bundle stays for the echomail processor";
    EXPECT_TRUE(b.ScratchEmpty());
  }
}

TEST(HarvestBundleTest, ArcBundleStartsWith1AAndGoesToThePakExtractor) {
  REQUIRE_TOOL("arc");
  Board b;
  ASSERT_TRUE(MakeBundle(b, {"arc", "a", "B.ARC"}, FixedPacket("ARC"), "0000FFFF.SA0"));
  ASSERT_EQ(b.dir().Read("in/0000FFFF.SA0")[0], '\x1a');
  // The PAK extractor replaced by one that fails shows which one ran.
  b.dir().Write("data/archivers.cfg", "PAK false\n");
  // A failing extractor costs only its bundle, so the run still exits 0. The command `false`
  // ignores its arguments and exits 1, which is the status looked for in the output.
  ASSERT_EQ(b.Harvest(), 0);
  EXPECT_NE(b.output().find("UnPaking "), std::string::npos);
  EXPECT_NE(b.output().find("PAK (false: exit status 1)"), std::string::npos) << b.output();
  EXPECT_EQ(b.UfoDat(), "");
}

TEST(HarvestBundleTest, WeekdaysInOrderAndOtherNamesIgnored) {
  REQUIRE_TOOL("zip");
  Board b;
  // Names sort the other way round, so only the weekday order puts Monday first.
  ASSERT_TRUE(MakeBundle(b, {"zip", "-q", "B.ZIP"}, FixedPacket("THURSDAY"), "AAAAAAAA.TH0"));
  // The lower-case extension is deliberate: weekday extensions count in either case. The .PKZ file
  // below holds a good packet, so only its extension keeps that record out of the database.
  ASSERT_TRUE(MakeBundle(b, {"zip", "-q", "B.ZIP"}, FixedPacket("MONDAY"), "ZZZZZZZZ.mo1"));
  ASSERT_TRUE(MakeBundle(b, {"zip", "-q", "B.ZIP"}, FixedPacket("PKZ"), "00000000.PKZ"));
  b.dir().Write("in/00000000.FR0", "HLSQZ not really squeezed");
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("MONDAY") + Sighting("THURSDAY"));
  EXPECT_NE(b.output().find("no extractor for SQZ bundle 00000000.FR0"), std::string::npos) << b.output();
  EXPECT_TRUE(fs::exists(b.In("00000000.FR0")));
  EXPECT_TRUE(fs::exists(b.In("00000000.PKZ")));
}

// A ZIP archive of stored members written byte by byte, so members can have
// any name and be symbolic links.
class ZipWriter {
 public:
  // Each member is stored uncompressed, so both size fields are the data's length and the CRC is
  // taken over the same bytes. The local header and data go to out_ and the matching directory
  // entry to central_. For a symbolic link, `data` is the path it points to.
  void Add(const std::string& name, const std::string& data, bool symlink = false) {
    uint32_t crc = Crc(data);
    // Taken before anything is appended: the directory entry must give the position where this
    // member's local header starts.
    size_t offset = out_.size();
    out_ += U32(0x04034b50) + U16(10) + U16(0) + U16(0) + U16(0) + U16(0) + U32(crc) + U32(data.size()) +
            U32(data.size()) + U16(name.size()) + U16(0) + name + data;
    // The upper 16 bits of a ZIP member's external attributes hold its Unix mode: 0100644 (0x81A4)
    // becomes 0x81A40000, a regular file, and 0120777 marks a link. The high byte 3 in the 0x031e
    // below declares a Unix origin, which is what gives these bits that meaning.
    uint32_t mode = (symlink ? 0120777u : 0100644u) << 16;
    central_ += U32(0x02014b50) + U16(0x031e) + U16(10) + U16(0) + U16(0) + U16(0) + U16(0) + U32(crc) +
                U32(data.size()) + U32(data.size()) + U16(name.size()) + U16(0) + U16(0) + U16(0) + U16(0) +
                U32(mode) + U32(offset) + name;
    ++count_;
  }
  // The directory must follow the members directly, since the end record gives out_.size() as its
  // offset and the stored member offsets count from the start of the file. The count appears
  // twice: entries on this disk and entries in all.
  std::string Bytes() const {
    return out_ + central_ + U32(0x06054b50) + U16(0) + U16(0) + U16(count_) + U16(count_) + U32(central_.size()) +
           U32(out_.size()) + U16(0);
  }

 private:
  // Low byte first, as ZIP requires, with higher bits dropped. The braces build a string of
  // exactly two characters, so zero bytes are kept. U32(0x04034b50) thus gives the bytes "PK", 3,
  // 4.
  static std::string U16(size_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
  static std::string U32(size_t v) { return U16(v & 0xFFFF) + U16((v >> 16) & 0xFFFF); }
  // CRC-32 worked out a bit at a time. The term 0u - (c & 1) is all ones when the low bit is set
  // and zero otherwise, so the polynomial is applied only when a one is shifted out. Empty data
  // gives 0.
  static uint32_t Crc(const std::string& s) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char ch : s) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  }
  std::string out_, central_;
  int count_ = 0;
};

// Tries the ways a member could escape: climbing with "..", an absolute path, the databases' own
// names, and writing through a link unpacked earlier. Each link has to be added before the member
// that passes through it.
TEST(HarvestHostileBundleTest, MembersNeverWriteOutsideTheScratchDirectory) {
  REQUIRE_TOOL("unzip");
  Board b;
  std::string outside = b.dir().File("outside");
  fs::create_directories(outside);
  b.dir().Write("data/ufo.dat", Sighting("ORIGINAL"));
  std::string junk = std::string(207, 'J');
  ZipWriter z;
  z.Add("../../../data/ufo.dat", junk);
  z.Add("../../ufo.dat", junk);
  z.Add(outside + "/absolute.dat", junk);
  z.Add("ufo.dat", junk);
  z.Add("UFO.DAT", junk);
  z.Add("fufo.dat", junk);
  z.Add("escape", outside, true);
  z.Add("escape/through-link.dat", junk);
  z.Add("data", b.Data(), true);
  z.Add("data/ufo.dat", junk);
  b.dir().Write("in/0000FFFF.MO0", z.Bytes());
  // The exit code is left unchecked on purpose of this test's scope: what matters here is which
  // files exist afterwards and that ufo.dat is unchanged.
  b.Harvest();
  EXPECT_EQ(b.UfoDat(), Sighting("ORIGINAL")) << b.output();
  EXPECT_FALSE(fs::exists(b.Data("fufo.dat")));
  EXPECT_TRUE(fs::is_empty(outside));
  // "../../ufo.dat" lands in the board's top directory when unpacked one level below scratch, and
  // in scratch itself when unpacked two levels below; this check and the next cover both depths.
  EXPECT_FALSE(fs::exists(b.dir().File("ufo.dat")));
  EXPECT_FALSE(fs::exists(b.dir().File("scratch/ufo.dat")));
  EXPECT_TRUE(b.ScratchEmpty());
}

TEST(HarvestHostileBundleTest, OnlyPlainPacketsAtTheTopAreRead) {
  REQUIRE_TOOL("unzip");
  Board b;
  // A packet outside the bundle that a link member points at, one in a
  // subdirectory, and one plain packet: only the last is read.
  b.dir().Write("secret/SECRET.PKT", FixedPacket("SECRET"));
  ZipWriter z;
  // Every member is a valid packet, or a link to one, with its own shape, so whichever is read by
  // mistake shows up by name in ufo.dat. NOTE.TXT is kept out by its extension alone.
  z.Add("LINK.PKT", b.dir().File("secret/SECRET.PKT"), true);
  z.Add("SUB/DEEP.PKT", FixedPacket("DEEP"));
  z.Add("GOOD.PKT", FixedPacket("GOOD"));
  z.Add("NOTE.TXT", FixedPacket("NOTE"));
  b.dir().Write("in/0000FFFF.MO0", z.Bytes());
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("GOOD")) << b.output();
  EXPECT_TRUE(fs::exists(b.dir().File("secret/SECRET.PKT")));
}

// A 64 KiB bundle of a packet and eight members of 8 MiB each (no member near
// the bound alone) unpacks to 64 MiB, past its bound of 16 MiB: the
// extractor is stopped near the bound, whatever bytes come before the ZIP, and
// the bundle is set aside with a line saying why, its packet is not read, and
// its tree goes at once. A ZIP of a packet behind such bytes (unzip unpacks
// it and warns) is skipped.
TEST(HarvestHostileBundleTest, ABundleThatUnpacksPastItsBoundIsSetAsideWhateverItsFraming) {
  REQUIRE_TOOL("zip");
  REQUIRE_TOOL("unzip");
  const std::string kSetAside =
      "0000FFFF.MO0: unpacks to more than 16 MiB (100 times its size, at most 1024 MiB); bundle set aside";
  struct Case {
    const char* name;
    std::string before;  // bytes put before the ZIP
    bool bomb;
    std::string line;
  } cases[] = {
      {"a bomb", "", true, kSetAside},
      {"a bomb behind a ZIP signature", std::string("PK\x03\x04", 4), true, kSetAside},
      {"a packet behind a ZIP signature", std::string("PK\x03\x04", 4), false,
       "0000FFFF.MO0: PKUNZIP (unzip: exit status 1); bundle skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    const std::string dir = b.Work("bomb");
    fs::create_directories(dir);
    b.dir().Write("work/bomb/GOOD.PKT", FixedPacket("BOMB"));
    std::vector<std::string> argv = {"zip", "-q", "B.ZIP", "GOOD.PKT"};
    for (int i = 0; c.bomb && i < 8; ++i) {
      const std::string name = "FILL" + std::to_string(i) + ".PKT";
      // Write makes an empty file, and truncate then extends it to 8 MiB of zeros, which compress
      // to almost nothing. Eight of them are the 64 MiB that the small bundle unpacks to.
      b.dir().Write("work/bomb/" + name, "");
      ASSERT_EQ(truncate((dir + "/" + name).c_str(), 8 << 20), 0);
      argv.push_back(name);
    }
    // Qualified because testing::Test has a member named Run, which the plain name would find
    // first inside a test body.
    ASSERT_TRUE(kx::Run(argv, dir));
    b.dir().Write("in/0000FFFF.MO0", c.before + b.dir().Read("work/bomb/B.ZIP"));
    const int64_t bundle_size = static_cast<int64_t>(fs::file_size(b.In("0000FFFF.MO0")));
    // The bound is 100 times the bundle's size but no less than 16 MiB. A 64 KiB bundle gives
    // 6,553,600 bytes, below 16,777,216, so the floor applies, and the expected line can name 16
    // MiB.
    ASSERT_LT(bundle_size * 100, 16 << 20) << "the bound is the 16 MiB floor";
    int code = -1;
    // The harvest runs inside the callback so that disk use is measured while it works; afterwards
    // the tree is gone and there would be nothing to measure.
    const int64_t peak = PeakBytesUnder(b.dir().File("scratch"), [&] { code = b.Harvest(); });
    EXPECT_EQ(code, 0) << b.output();
    EXPECT_NE(b.output().find(c.line), std::string::npos) << b.output();
    EXPECT_EQ(b.UfoDat(), "") << "the bundle's packet is not read";
    // The extractor may overshoot the bound before it is stopped, so 8 MiB of slack is allowed.
    // The limit of 24 MiB is still far below the 64 MiB of a full unpacking.
    EXPECT_LT(peak, (16 << 20) + (8 << 20)) << "the extractor is stopped near the bound";
    EXPECT_TRUE(b.ScratchEmpty());
    EXPECT_TRUE(fs::exists(b.In("0000FFFF.MO0"))) << "bundles stay for the echomail processor";
  }
}

// The files that must be left alone mostly hold valid packets, so reading one would add its shape
// to ufo.dat. The expected order follows the names: 12345678.pkt comes before AB.PKT.
TEST(HarvestRunTest, LoosePacketsScannedAreDeletedAndNothingElse) {
  Board b;
  b.dir().Write("data/AB.PKT", FixedPacket("LOOSE"));
  b.dir().Write("data/12345678.pkt", FixedPacket("LOWER"));
  b.dir().Write("data/12345678.OUT", FixedPacket("OUT"));
  b.dir().Write("data/KEEP.PKT.OLD", "x");
  b.dir().Write("elsewhere/X.PKT", FixedPacket("LINKED"));
  fs::create_symlink(b.dir().File("elsewhere/X.PKT"), b.Data("LINK.PKT"));
  fs::create_directory(b.Data("DIR.PKT"));
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("LOWER") + Sighting("LOOSE")) << b.output();
  EXPECT_FALSE(fs::exists(b.Data("AB.PKT")));
  EXPECT_FALSE(fs::exists(b.Data("12345678.pkt")));
  EXPECT_TRUE(fs::exists(b.Data("12345678.OUT")));
  EXPECT_TRUE(fs::exists(b.Data("KEEP.PKT.OLD")));
  EXPECT_TRUE(fs::is_symlink(b.Data("LINK.PKT")));
  EXPECT_TRUE(fs::exists(b.dir().File("elsewhere/X.PKT")));
  EXPECT_TRUE(fs::is_directory(b.Data("DIR.PKT")));
}

TEST(HarvestRunTest, DamagedPacketsEndCleanly) {
  Board b;
  std::string good = FixedPacket("GOOD");
  std::string cut = good.substr(0, 58 + 34 + 3);  // inside the recipient: no NUL
  // A sound packet header followed by bytes that are no known message type, so the damage is met
  // where the first message should begin. The good packet comes last to show that the run carries
  // on past both damaged ones.
  std::string bad_type = fixture::PacketHeader() + std::string("\xff\xff", 2) + std::string(100, 'x');
  b.dir().Write("data/1.PKT", cut);
  b.dir().Write("data/2.PKT", bad_type);
  b.dir().Write("data/3.PKT", good);
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("GOOD"));
  EXPECT_NE(b.output().find("1.PKT is damaged"), std::string::npos) << b.output();
  EXPECT_NE(b.output().find("2.PKT is damaged"), std::string::npos) << b.output();
}

TEST(HarvestRunTest, OlderMessageTypeAndALastTextEndedByTheFileAreTossed) {
  Board b;
  SightingRecord r = fixture::SampleSighting();
  r.shape = FitField("OLDTYPE", 25);
  fixture::Message old_type{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(r)), 1};
  r.shape = FitField("NONUL", 25);
  fixture::Message last{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(r))};
  // With `false` the packet ends right after the last text's NUL, so removing one byte leaves a
  // text that only the end of the file closes. The trailing 1 in old_type is its message type.
  std::string packet = fixture::PacketBytes({old_type, last}, false);
  packet.pop_back();  // the last text's NUL
  b.dir().Write("data/1.PKT", packet);
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("OLDTYPE") + Sighting("NONUL")) << b.output();
  EXPECT_EQ(b.output().find("damaged"), std::string::npos) << b.output();
}

TEST(HarvestRunTest, ConfigurationErrors) {
  Board b;
  fs::remove(b.Data("echo.cfg"));
  EXPECT_EQ(b.Harvest(), 1);
  EXPECT_NE(b.output().find("Error nr 53 occurred. File: echo.cfg not found..."), std::string::npos) << b.output();
  // Three lines are fewer than the configuration needs, so reading runs off the end of the file: a
  // different error from that of the missing file, with the same exit code.
  b.dir().Write("data/echo.cfg", "1\r\n2\r\n3\r\n");
  EXPECT_EQ(b.Harvest(), 1);
  EXPECT_NE(b.output().find("Error nr 62 occurred."), std::string::npos) << b.output();
}

TEST(HarvestRunTest, MissingInboundDirectoryIsAnError) {
  Board b;
  fs::remove_all(b.In());
  // A good loose packet is waiting, so the last two checks show that the run stops before it
  // tosses or deletes anything.
  b.dir().Write("data/AB.PKT", FixedPacket("WAITING"));
  EXPECT_EQ(b.Harvest(), 1) << b.output();
  EXPECT_NE(b.output().find("Error nr 76 occurred."), std::string::npos) << b.output();
  EXPECT_NE(b.output().find("the inbound directory " + b.dir().File("in") + " does not exist"), std::string::npos)
      << b.output();
  EXPECT_EQ(b.UfoDat(), "");
  EXPECT_TRUE(fs::exists(b.Data("AB.PKT")));
}

TEST(HarvestRunTest, UnstorableRecordKeepsItsPacket) {
  Board b;
  // A directory in the database's place makes it impossible to write even for root, which file
  // permissions would not. The packet has to stay, as it is then the only copy of the record.
  fs::create_directory(b.Data("ufo.dat"));
  b.dir().Write("data/AB.PKT", FixedPacket("KEPT"));
  EXPECT_EQ(b.Harvest(), 2) << b.output();
  EXPECT_TRUE(fs::exists(b.Data("AB.PKT")));
}

TEST(HarvestOnceTest, ABundleReadAgainAndAMessageFromTwoUplinksAreTossedOnce) {
  REQUIRE_TOOL("zip");
  Board b;
  SightingRecord r = fixture::SampleSighting();
  r.shape = FitField("ECHOED", 25);
  fixture::Message m{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(r))};
  fixture::Message free{"KESTRIX", "KESTRIX", "FREE", fixture::EchoBody({"+Enter By: ANN", "+LIGHTS"})};
  ASSERT_TRUE(MakeBundle(b, {"zip", "-q", "B.ZIP"}, FixedPacket("BUNDLED"), "0000FFFF.MO0"));
  // The same two messages from a second uplink: other packet bytes, same messages.
  std::string first = fixture::PacketBytes({m, free});
  std::string second = first;
  // One changed header byte makes the second packet a different file with the same messages, so
  // the repeats have to be recognised by their records and not by the packet as a whole.
  second[0] = '\x09';  // another origin node in the packet header
  b.dir().Write("data/1.PKT", first);
  b.dir().Write("data/2.PKT", second);
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  const std::string once = Sighting("BUNDLED") + Sighting("ECHOED");
  // Only the size is compared, so the test doesn't depend on whether the bundle or the loose
  // packets are tossed first.
  EXPECT_EQ(b.UfoDat().size(), once.size()) << b.output();
  EXPECT_EQ(b.FufoDat(), "\x01\r\nEnter By: ANN\r\nLIGHTS\r\n\x02\r\n");
  EXPECT_NE(b.output().find("was tossed before: passed by"), std::string::npos) << b.output();
  // The bundle stays for the echomail processor; the next run reads it again.
  b.dir().Write("data/3.PKT", first);
  // 3.PKT has exactly the bytes of 1.PKT under a new name, so this time the whole packet is
  // recognised. It is still deleted, since its records are already held.
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_NE(b.output().find("3.PKT was tossed before: passed by"), std::string::npos) << b.output();
  EXPECT_EQ(b.UfoDat().size(), once.size()) << b.output();
  EXPECT_FALSE(fs::exists(b.Data("3.PKT")));
}

TEST(HarvestOnceTest, AStoreThatCannotBeReadStopsTheRunBeforeAnyToss) {
  // Without the store the run can't tell what was tossed before, so it must stop with the packet
  // in place instead of risking a second copy of its records.
  Board b;
  b.dir().Write("data/kxstore.dat", "not a store of this program");
  b.dir().Write("data/AB.PKT", FixedPacket("WAITING"));
  EXPECT_EQ(b.Harvest(), 1) << b.output();
  EXPECT_NE(b.output().find("Cannot read the store of tossed packets"), std::string::npos) << b.output();
  EXPECT_EQ(b.UfoDat(), "");
  EXPECT_TRUE(fs::exists(b.Data("AB.PKT")));
}

TEST(HarvestOnceTest, ADatabaseThatCannotBeWrittenLeavesTheOtherAsItWas) {
  Board b;
  b.dir().Write("data/ufo.dat", Sighting("OLD"));
  fs::create_directory(b.Data("fufo.dat"));  // cannot take records
  fixture::Message free{"KESTRIX", "KESTRIX", "FREE", fixture::EchoBody({"+Enter By: ANN", "+LIGHTS"})};
  SightingRecord r = fixture::SampleSighting();
  r.shape = FitField("NEW", 25);
  fixture::Message fixed{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(r))};
  // The fixed record comes first and could be stored, but the free-form one can't. ufo.dat must
  // still end up holding OLD alone, as the packet is kept and will be tossed again by the next
  // run.
  b.dir().Write("data/1.PKT", fixture::PacketBytes({fixed, free}));
  EXPECT_EQ(b.Harvest(), 2) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("OLD")) << b.output();
  EXPECT_TRUE(fs::exists(b.Data("1.PKT")));
  // Mended, the next run stores each record once.
  fs::remove(b.Data("fufo.dat"));
  ASSERT_EQ(b.Harvest(), 0) << b.output();
  EXPECT_EQ(b.UfoDat(), Sighting("OLD") + Sighting("NEW"));
  EXPECT_EQ(b.FufoDat(), "\x01\r\nEnter By: ANN\r\nLIGHTS\r\n\x02\r\n");
  EXPECT_FALSE(fs::exists(b.Data("1.PKT")));
}

TEST(HarvestRunTest, AnsiScreenOnATerminal) {
  Board b;
  b.dir().Write("data/AB.PKT", FixedPacket("TTY"));
  Session s;
  SessionOptions o;
  o.argv = {Binary("kxharvest"), "echo.cfg"};
  o.cwd = b.Data();
  // The program's screen output is read as UTF-8 here. The pty gives it a terminal for stdout,
  // unlike Board::Harvest(), which sends the output to a file.
  o.cp437 = false;
  o.env = {{"TMPDIR", b.dir().File("scratch")}};
  ASSERT_TRUE(s.Start(o)) << s.error();
  // WaitExit keeps feeding the output to the emulated screen while it waits, so the rows can be
  // checked once it returns.
  EXPECT_EQ(s.WaitExit(10000), 0);
  Terminal& t = s.Caller();
  // Each of these block characters takes three bytes in UTF-8, so substr(0, 3) is exactly the
  // first cell of the row.
  EXPECT_EQ(t.Row(1).substr(0, 3), "▄");
  EXPECT_EQ(t.Row(2).substr(0, 3), "█");
  EXPECT_EQ(t.Row(3).substr(0, 3), "▀");
  EXPECT_EQ(t.CellFg(1, 1), 8);
  EXPECT_NE(t.Row(2).find("Varnly's KESTRIX EchoMail TO Data Version 1.0"), std::string::npos) << t.Dump();
  EXPECT_EQ(t.CellFg(2, 15), 1);
  EXPECT_EQ(t.CellBg(2, 15), 7);
  EXPECT_TRUE(t.Contains("Tossing Fixed Record #:  1")) << t.Dump();
  EXPECT_EQ(b.UfoDat(), Sighting("TTY"));
}

}  // namespace
}  // namespace kx
