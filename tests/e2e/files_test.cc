// End-to-end runs of the file download area and the information files: a
// list of twenty entries pauses after fifteen, a file is received with
// lrzsz's rz through the shipped zdown script and compared byte for byte, and
// the Hynek file is shown to an ANSI caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/zmodem_relay.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kTransferMs = 90000;
constexpr const char* kNumberPrompt = "Input NUMBER of file to Download ( Q to QUIT ) : ";

std::string Description(int n) { return "Research file number " + std::to_string(n); }

class FilesE2eTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys)); }
  void StartAtMainMenu(bool answer_queries = true) {
    SessionOptions o = DoorOptions(dir_, {"/FD"});
    o.answer_queries = answer_queries;
    o.stderr_log = dir_.File("stderr.log");
    ASSERT_TRUE(s_.Start(o)) << s_.error();
    ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
  }
  void QuitFromMainMenu() {
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }
  // Runs rz in recv/ on everything the caller's line carries from `from` on,
  // and sends its answers back, until it ends.
  ProcessResult ReceiveWithRz(size_t from) {
    return kx::ReceiveWithRz(SessionRzLine(s_, from),
                             {dir_.File("recv"), dir_.File("rz.log"), dir_.File("rz.trace"), kTransferMs});
  }
  // What rz said and the end of the trace, for failure messages.
  std::string RzReport() const { return dir_.Read("rz.log") + "\n" + TraceTail(dir_.File("rz.trace")); }

  TempDir dir_;
  Session s_;
};

TEST_F(FilesE2eTest, TwentyEntriesPauseAfterFifteen) {
  std::string ctl;
  for (int n = 1; n <= 20; ++n) ctl += Description(n) + "\r\nfiles/f" + std::to_string(n) + ".txt\r\n";
  ASSERT_TRUE(dir_.Write("download.ctl", ctl));
  StartAtMainMenu();
  s_.Send("4");
  ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  const Terminal& t = s_.Caller();
  EXPECT_TRUE(t.Contains(" 15     " + Description(15))) << t.Dump();
  EXPECT_FALSE(t.Contains(Description(16))) << t.Dump();
  EXPECT_FALSE(t.Contains(kNumberPrompt));
  s_.Send("\r");
  ASSERT_TRUE(s_.WaitFor(kNumberPrompt, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  for (int n = 16; n <= 20; ++n) EXPECT_TRUE(t.Contains(Description(n))) << n << "\n" << t.Dump();
  EXPECT_TRUE(t.Contains(Description(14))) << "the list goes on below\n" << t.Dump();
  s_.Send("q\r");
  QuitFromMainMenu();
}

TEST_F(FilesE2eTest, ZmodemDeliversTheOfferedFileByteForByte) {
  std::mt19937 rng(1952);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(40000, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(rng));
  ASSERT_TRUE(dir_.Write("files/Noise.BIN", bytes));
  // The path is found without regard to case.
  ASSERT_TRUE(dir_.Write("download.ctl", "Some text\r\nfiles/none.txt\r\nRandom bytes\r\nFILES/noise.bin\r\n"));
  std::error_code ec;
  std::filesystem::copy_file(SourceDir() + "/scripts/transfer/zdown", dir_.File("zdown"), ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod(dir_.File("zdown").c_str(), 0755);

  StartAtMainMenu(false);  // a terminal that answered would talk into the transfer
  s_.Send("4");
  ASSERT_TRUE(s_.WaitFor(kNumberPrompt, kWaitMs)) << s_.Caller().Dump();
  s_.Send("2\r");
  ASSERT_TRUE(s_.WaitFor("Download Protocol : ", kWaitMs)) << s_.Caller().Dump();
  const size_t from = s_.Data().size();
  s_.Send("z");
  ProcessResult rz = ReceiveWithRz(from);
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << RzReport();
  EXPECT_TRUE(dir_.Read("recv/noise.bin") == bytes || dir_.Read("recv/Noise.BIN") == bytes)
      << dir_.Read("rz.log");
  // rz can end before the door has seen sz end: a key sent then goes to sz. The
  // main menu the door sends after the transfer says it is back; the screen of
  // this plain terminal (no clears) may still show the first one.
  ASSERT_TRUE(s_.WaitUntil([&] { return s_.Data().find("Node Number :", from) != std::string::npos; }, kWaitMs))
      << s_.Caller().Dump();
  QuitFromMainMenu();
}

TEST_F(FilesE2eTest, HynekIsShownToAnAnsiCallerFromItsAnsiFile) {
  ASSERT_TRUE(dir_.Write("hynek.ans", "\x1b[1;33mThe ANSI Hynek screen\x1b[0m\r\n"));
  ASSERT_TRUE(dir_.Write("hynek.asc", "The plain Hynek screen\r\n"));
  StartAtMainMenu();
  s_.Send("6");
  ASSERT_TRUE(s_.WaitFor("Selection.....", kWaitMs)) << s_.Caller().Dump();
  s_.Send("2");
  ASSERT_TRUE(s_.WaitFor("The ANSI Hynek screen", kWaitMs)) << s_.Caller().Dump();
  EXPECT_EQ(s_.Output().find("The plain Hynek screen"), std::string::npos);
  s_.Send("\r");
  ASSERT_TRUE(s_.WaitFor("Selection.....", kWaitMs)) << s_.Caller().Dump();
  s_.Send("9");
  QuitFromMainMenu();
}

}  // namespace
}  // namespace kx
