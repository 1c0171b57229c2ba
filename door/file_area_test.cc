/*
 * Checks how the lines of a download list are paired into entries, and how the FileArea and
 * InfoFilesMenu screens answer a caller. The screen tests write the files a screen reads, queue
 * the caller's keys with Type, run the screen and then look in Sent() for text that must or must
 * not be there. Output builds up in fake_.line.sent, so a test that runs a screen again clears it
 * first.
 */
#include "door/file_area.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "door/test_board.h"

namespace kx {
namespace {

TEST(DownloadEntriesTest, PairsInOrder) {
  std::vector<DownloadEntry> e = DownloadEntries({"First file", "one.txt", "Second", "dir\\two.txt"});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].description, "First file");
  EXPECT_EQ(e[1].path, "dir\\two.txt");
  EXPECT_TRUE(DownloadEntries({}).empty());
}

TEST(DownloadEntriesTest, ALastPairWithoutItsPathLineIsInputPastEnd) {
  try {
    // The second description has no path, so the call must throw even though one whole pair came
    // before it.
    DownloadEntries({"First file", "one.txt", "Second"});
    FAIL() << "no error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.number(), 62);
    EXPECT_EQ(e.location(), kDownloadPairLocation);
  }
}

using FileAreaTest = BoardTest;

TEST_F(FileAreaTest, NumbersOutsideTheListAskForTheProtocolThenSayIncorrect) {
  ASSERT_TRUE(WriteFileBytes("download.ctl", "One\r\none.txt\r\nTwo\r\ntwo.txt\r\n"));
  for (const char* answer : {"0\r", "3\r", "word\r", "-1\r"}) {
    fake_.line.sent.clear();
    // The z answers the protocol question, which comes even after a bad number; it is kept in
    // upper case.
    Type(std::string(answer) + "z\r");
    Run(FileArea);
    EXPECT_NE(Sent().find("Download Protocol : "), std::string::npos) << answer;
    EXPECT_NE(Sent().find(" You have entered an Incorrect Number to Download..."), std::string::npos) << answer;
    EXPECT_EQ(fake_.s.caller.protocol, "Z");
  }
}

TEST_F(FileAreaTest, AnOfferedFileThatIsNotThereIsToldNotSent) {
  ASSERT_TRUE(WriteFileBytes("download.ctl", "Gone\r\ngone.txt\r\n"));
  Type("1\rZ\r");
  Run(FileArea);
  EXPECT_NE(Sent().find("that file is not on this board right now"), std::string::npos) << Sent();
}

TEST_F(FileAreaTest, QLeavesAtOnceAndAnotherProtocolSendsNothing) {
  ASSERT_TRUE(WriteFileBytes("download.ctl", "Gone\r\ngone.txt\r\n"));
  Type("q\r");
  Run(FileArea);
  EXPECT_EQ(Sent().find("Download Protocol"), std::string::npos);
  fake_.line.sent.clear();
  // The number is valid here, so neither the missing-file nor the incorrect-number message may
  // appear: the protocol k ends the matter first.
  Type("1\rk");
  Run(FileArea);
  EXPECT_EQ(fake_.s.caller.protocol, "K");
  EXPECT_EQ(Sent().find("not on this board"), std::string::npos);
  EXPECT_EQ(Sent().find("Incorrect"), std::string::npos);
}

TEST_F(FileAreaTest, InformationFilesPlainAndAnsi) {
  ASSERT_TRUE(WriteFileBytes("hynek.asc", "plain hynek\r\n"));
  ASSERT_TRUE(WriteFileBytes("hynek.ans", "ansi hynek\r\n"));
  Type("2\r9");
  Run(InfoFilesMenu);
  EXPECT_NE(Sent().find("plain hynek"), std::string::npos);
  EXPECT_EQ(Sent().find("ansi hynek"), std::string::npos);
  fake_.line.sent.clear();
  // With this flag set to -1 the same choice 2 shows hynek.ans instead of hynek.asc.
  fake_.s.caller.ansiTerminal = -1;
  Type("2\r4");
  Run(InfoFilesMenu);
  EXPECT_NE(Sent().find("ansi hynek"), std::string::npos);
  fake_.line.sent.clear();
  Type("1\r4");  // speiser files are missing
  Run(InfoFilesMenu);
  EXPECT_NE(Sent().find("File not found!"), std::string::npos);
}

}  // namespace
}  // namespace kx
