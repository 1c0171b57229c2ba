/*
 * Feeds small hand-written files and strings to the mail configuration readers and compares the
 * values, addresses and error texts that come back. The tests climb from text to files: splitting
 * lines into items, turning an item into a 16-bit number, then reading a whole MAIL.CFG or
 * node.dat built from such items. The last ones match and list file names in a directory. Tests
 * that need files write them into a TestDir of their own, so none depends on what another left
 * behind or on the order in which they run.
 */
#include "interbbs/mail_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interbbs/test_dir.h"

namespace kx {
namespace {

// The items come out in file order, and an empty line counts: "x", an empty line and "y" give
// three items, the middle one empty. That matters because the readers take values by position, so
// a dropped blank line would move every value after it. A last line without a line end still gives
// its item.
TEST(InputItemsTest, CommasQuotesAndBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"  1:234  \r\n", {"1:234  "}},                 // leading blanks go, trailing ones stay
      {"a,b\r\nc\r\n", {"a", "b", "c"}},              // a comma splits a line
      {"\"/bbs/my, data\"\r\n", {"/bbs/my, data"}},   // quotes are taken off; a comma inside stays
      {"  \"q\" tail,z\r\n", {"q", "z"}},             // text after the closing quote is dropped
      {"\"open\r\n", {"open"}},
      {"x\r\n\r\ny\n", {"x", "", "y"}},
      {"last", {"last"}},
  };
  for (const Case& c : cases) EXPECT_EQ(InputItems(c.text), c.items) << c.text;
}

// gtest builds a new fixture object for each test, so a MAIL.CFG written by one test is not seen
// by the next.
class ReadMailConfigTest : public testing::Test {
 protected:
  TestDir dir_;
};

// The value order is comment, zone, net, node, point, data, netmail and inbound directory. All
// trailing slashes go, so "/ftn/netmail//" loses two, but a lone "/" must survive: stripped to
// nothing it would no longer name the root.
TEST_F(ReadMailConfigTest, EightValuesWithTrailingSlashesTaken) {
  ASSERT_TRUE(dir_.Write("mail.cfg", "My board\r\n1\r\n234\r\n56\r\n0\r\n/bbs/data/\r\n/ftn/netmail//\r\n/\r\n"));
  auto c = ReadMailConfig(dir_.Path("MAIL.CFG"));  // found without regard to case
  ASSERT_TRUE(c.value) << c.error;
  EXPECT_EQ(c.value->comment, "My board");
  EXPECT_EQ(c.value->ownAddress, (FidoAddress{"1", "234", "56", "0"}));
  EXPECT_EQ(DisplayAddress(c.value->ownAddress), "1:234/56.0");
  EXPECT_EQ(c.value->dataPath, "/bbs/data");
  EXPECT_EQ(c.value->netmailPath, "/ftn/netmail");
  EXPECT_EQ(c.value->inboundPath, "/");
}

// "Board, the best" splits into two items, so the eight lines give nine. The first eight are used
// in order: "Board" is the comment, "the best" the zone, "0" the data directory, "/d" the netmail
// directory and "/n" the inbound one; "/i" is left over. The reading still succeeds, since "the
// best" has no leading number and counts as 0, which fits.
TEST_F(ReadMailConfigTest, ACommaShiftsEveryLaterValue) {
  ASSERT_TRUE(dir_.Write("MAIL.CFG", "Board, the best\r\n1\r\n234\r\n56\r\n0\r\n/d\r\n/n\r\n/i\r\n"));
  auto c = ReadMailConfig(dir_.Path("MAIL.CFG"));
  ASSERT_TRUE(c.value) << c.error;
  EXPECT_EQ(c.value->ownAddress, (FidoAddress{"the best", "1", "234", "56"}));
  EXPECT_EQ(c.value->dataPath, "0");
  EXPECT_EQ(c.value->inboundPath, "/n");
}

// Each case breaks one rule: the file must exist, hold eight values, keep its address numbers
// within 16 bits and name a netmail directory. Only a telling part of the error is compared, so
// the wording around it may change.
TEST_F(ReadMailConfigTest, Failures) {
  struct Case {
    const char* bytes;  // nullptr: no file
    const char* error_part;
  } cases[] = {
      {nullptr, "Cannot open"},
      {"x\r\n1\r\n2\r\n3\r\n0\r\n/d\r\n/n\r\n", "7 values"},
      {"x\r\n1\r\n99999\r\n3\r\n0\r\n/d\r\n/n\r\n/i\r\n", "beyond 32767"},
      {"x\r\n1\r\n2\r\n3\r\n0\r\n/d\r\n\r\n/i\r\n", "netmail directory"},
  };
  for (const Case& c : cases) {
    TestDir dir;
    if (c.bytes) {
      ASSERT_TRUE(dir.Write("MAIL.CFG", c.bytes));
    }
    auto got = ReadMailConfig(dir.Path("MAIL.CFG"));
    EXPECT_FALSE(got.value);
    EXPECT_NE(got.error.find(c.error_part), std::string::npos) << got.error;
  }
}

// Text after the number is ignored and text without a number gives 0, which is a value and not an
// error. A fraction is rounded, not cut: "2.6" gives 3. nullopt is kept for numbers outside -32768
// to 32767, so callers must tell it apart from 0.
TEST(AddressNumberTest, LeadingNumberIn16Bits) {
  EXPECT_EQ(AddressNumber(" 234"), 234);
  EXPECT_EQ(AddressNumber("56abc"), 56);
  EXPECT_EQ(AddressNumber("none"), 0);
  EXPECT_EQ(AddressNumber("2.6"), 3);
  EXPECT_EQ(AddressNumber("32767"), 32767);
  EXPECT_EQ(AddressNumber("32768"), std::nullopt);
  EXPECT_EQ(AddressNumber("-32769"), std::nullopt);
}

// Four lines make one board: zone, net, node, point. An empty file is a valid list of no boards,
// while a fifth line that is not blank starts a group that never fills and fails the whole file.
TEST(NodeListTest, GroupsOfFourLines) {
  struct Case {
    const char* bytes;
    size_t boards;  // SIZE_MAX: an error
  } cases[] = {
      {"1\r\n234\r\n57\r\n0\r\n2\r\n5\r\n6\r\n0\r\n", 2},
      {"", 0},
      {"1\r\n234\r\n57\r\n0\r\n\r\n\r\n", 1},  // blank lines at the end are no board
      {"1\r\n234\r\n57\r\n0\r\n2\r\n", SIZE_MAX},
      {"1\r\n234\r\n70000\r\n0\r\n", SIZE_MAX},
  };
  for (const Case& c : cases) {
    TestDir dir;
    ASSERT_TRUE(dir.Write("node.dat", c.bytes));
    auto got = ReadNodeList(dir.Path("NODE.DAT"));
    if (c.boards == SIZE_MAX) {
      EXPECT_FALSE(got.value) << c.bytes;
      EXPECT_FALSE(got.error.empty());
    } else {
      ASSERT_TRUE(got.value) << got.error;
      EXPECT_EQ(got.value->size(), c.boards);
    }
  }
  // The address keeps the text of the file, not the number: the point "00" is shown as "00",
  // though it counts as 0.
  TestDir dir;
  ASSERT_TRUE(dir.Write("node.dat", "1\r\n234\r\n57\r\n00\r\n"));
  auto got = ReadNodeList(dir.Path("node.dat"));
  ASSERT_TRUE(got.value);
  EXPECT_EQ(DisplayAddress((*got.value)[0]), "1:234/57.00");  // kept as written
  EXPECT_FALSE(ReadNodeList(dir.Path("missing.dat")).value);
}

// The pattern must cover the whole name, so "*.UQU" refuses a name that goes on with ".bak". A
// star may stand for nothing, a question mark stands for exactly one character, and the dot in
// "*.msg" has to be present.
TEST(WildcardTest, StarQuestionMarkAndCase) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.UQU", "03140715.UQU", true}, {"*.UQU", "03140715.uqu", true}, {"*.UQU", "03140715.UQU.bak", false},
      {"*.msg", "17.MSG", true},       {"*.msg", "msg", false},          {"?.msg", "7.msg", true},
      {"?.msg", "17.msg", false},      {"*", "", true},                  {"a*b*c", "aXbYbZc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Hidden files, directories and symbolic links are left out even when their names fit the pattern.
// A missing directory gives an empty list, just as one without matches does, so a caller who must
// tell them apart has to check the directory itself.
TEST(ListFilesTest, PlainFilesOnly) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("A.UQU", "q"));
  ASSERT_TRUE(dir.Write("b.uqu", "q"));
  ASSERT_TRUE(dir.Write("c.UEP", "r"));
  ASSERT_TRUE(dir.Write(".hidden.UQU", "q"));
  ASSERT_EQ(mkdir(dir.Path("d.UQU").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/etc/passwd", dir.Path("e.UQU").c_str()), 0);
  std::vector<std::string> names = ListFiles(dir.path(), "*.UQU");
  // Sorted so that the comparison does not rest on the order in which the directory is read.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.UQU", "b.uqu"}));
  EXPECT_TRUE(ListFiles(dir.Path("none"), "*").empty());
}

// binkd stores a received file whose name is taken in its inbound as NAME.N.
TEST(ReceivedNameTest, TheNameOrBinkdsNumberedOne) {
  // The two functions are checked apart, as a name can lose a number and still not be a received
  // one: "X.UFO.1.2" loses one number and becomes "X.UFO.1". "X.1" stays whole, its number being
  // the only extension it has.
  struct Case {
    const char* name;
    bool received;
    const char* without;  // WithoutBinkdNumber
  } cases[] = {
      {"C1NE0001.UFO", true, "C1NE0001.UFO"},   {"c1ne0001.ufo.1", true, "c1ne0001.ufo"},
      {"03140715.UFO.12", true, "03140715.UFO"}, {"X.UFO.BAD", false, "X.UFO.BAD"},
      {"X.UFO.", false, "X.UFO."},               {"X.UFO.1.2", false, "X.UFO.1"},
      {"X.UF0", false, "X.UF0"},                 {"XUFO", false, "XUFO"},
      {".UFO", false, ".UFO"},                   {"X.1", false, "X.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReceivedName(c.name, ".UFO"), c.received) << c.name;
    EXPECT_EQ(WithoutBinkdNumber(c.name), c.without) << c.name;
  }
}

// Both the plain and the numbered names are listed, in either case. "B.UEP.BAD" is out because its
// last part is no number, and "D.UEP.1" because it is a directory.
TEST(ReceivedNameTest, ListsThePlainFilesOfOneExtension) {
  TestDir dir;
  for (const char* name : {"A.UEP", "A.UEP.1", "a.uep.2", "A.BAD", "B.UEP.BAD", "C.UQU.1"})
    ASSERT_TRUE(dir.Write(name, "r"));
  ASSERT_EQ(mkdir(dir.Path("D.UEP.1").c_str(), 0755), 0);
  std::vector<std::string> names = ListReceived(dir.path(), ".UEP");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.UEP", "A.UEP.1", "a.uep.2"}));
  EXPECT_EQ(ListReceived(dir.path(), ".UQU"), std::vector<std::string>{"C.UQU.1"});
}

}  // namespace
}  // namespace kx
