// End-to-end runs of the real kxposter in a temporary board: export files
// posted in order into the Hudson base, the sysop's SECHO.BAT run with an
// argument vector, the configured deletions, failures, and the ANSI screen on
// a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/le.h"
#include "common/process.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;

// A directory name a shell would act on; the processor must get it verbatim.
constexpr const char* kBaseDir = "msg base;$(touch PWNED)";

// Records its arguments, one per line, and what the message base held when it ran.
constexpr const char* kScript =
    "#!/bin/sh\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > secho.args\n"
    "cp \"$1/MSGHDR.BBS\" seen.hdr\n"
    "echo this goes nowhere\n";

struct Board {
  TempDir dir;

  Board(const std::string& del_base, const std::string& del_exports, const std::string& board = "3") {
    Config(board, del_base, del_exports);
    mkdir(dir.File(kBaseDir).c_str(), 0755);
    dir.Write("SECHO.BAT", kScript);
    chmod(dir.File("SECHO.BAT").c_str(), 0755);
  }
  void Config(const std::string& board, const std::string& del_base, const std::string& del_exports) const {
    dir.Write("echo.cfg", std::string("Jane\r\nRoe\r\n1\r\n234\r\n56\r\n") + kBaseDir + "\r\n" + board + "\r\n" + del_base +
                              "\r\n" + del_exports + "\r\n/var/spool/inbound\r\n\r\n");
  }
  std::string Base(const std::string& name) const { return std::string(kBaseDir) + "/" + name; }
};

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs kxposter in the board with stdout and stderr going to files.
Result Post(const Board& b) {
  int out = open(b.dir.File("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(b.dir.File("run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = b.dir.path();
  o.stdinFd = in;
  o.stdoutFd = out;
  o.stderrFd = err;
  ProcessResult p = RunProcess({Binary("kxposter"), "echo.cfg"}, o);
  close(out);
  close(err);
  close(in);
  Result r;
  if (p.kind == ProcessResult::Kind::kExited) r.code = p.code;
  r.out = b.dir.Read("run.out");
  r.err = b.dir.Read("run.err");
  return r;
}

// Subject and message number of each 187-byte header record.
std::vector<std::pair<std::string, int>> Headers(const std::string& bytes) {
  std::vector<std::pair<std::string, int>> out;
  for (size_t at = 0; at + 187 <= bytes.size(); at += 187) {
    std::string_view rec(bytes.data() + at, 187);
    out.emplace_back(FieldText(rec, 115, LeU8(rec, 114)), LeI16(rec, 0));
  }
  return out;
}

const char* const kBaseFiles[] = {"MSGINFO.BBS", "MSGTXT.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"};

TEST(KxposterTest, PostsFixThenFreRunsTheProcessorWithArgvThenDeletes) {
  Board b("Y", "y ");
  b.dir.Write("90000000.FRE", "+Enter By: JANE ROE\r\n+Time and Date: 03-14-1995 10:15:07\r\n+System: B\r\n+LIGHTS\r\n");
  b.dir.Write("20000000.FIX", "+SAUCER\r\n+01/20/92\r\n");
  b.dir.Write("10000000.fix", "+CIGAR\r\n+02/02/92\r\n");
  b.dir.Write("notes.txt", "kept");

  Result r = Post(b);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  size_t first = r.out.find("Now posting 10000000.fix into board # 3");
  size_t second = r.out.find("Now posting 20000000.FIX into board # 3");
  size_t third = r.out.find("Now posting 90000000.FRE into board #3");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_LT(first, second) << r.out;
  EXPECT_LT(second, third) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "plain output has no escape sequences";
  EXPECT_EQ(r.out.find("this goes nowhere"), std::string::npos) << "the processor's output is discarded";

  // The processor got its own path and the base directory as two words, and
  // ran while the three messages were in the base.
  EXPECT_EQ(b.dir.Read("secho.args"), b.dir.File("SECHO.BAT") + "\n" + b.dir.File(kBaseDir) + "\n");
  EXPECT_FALSE(b.dir.Exists("PWNED"));
  EXPECT_EQ(Headers(b.dir.Read("seen.hdr")),
            (std::vector<std::pair<std::string, int>>{{"FIXED", 1}, {"FIXED", 2}, {"FREE", 3}}));

  for (const char* f : kBaseFiles) EXPECT_FALSE(b.dir.Exists(b.Base(f))) << f;
  EXPECT_FALSE(b.dir.Exists("10000000.fix"));
  EXPECT_FALSE(b.dir.Exists("20000000.FIX"));
  EXPECT_FALSE(b.dir.Exists("90000000.FRE"));
  EXPECT_TRUE(b.dir.Exists("notes.txt"));
  EXPECT_TRUE(b.dir.Exists("echo.cfg"));
}

TEST(KxposterTest, WithoutDeletionsTheExportsArePostedAgainNextRun) {
  Board b("N", "N");
  b.dir.Write("10000000.FIX", "+SAUCER\r\n");
  ASSERT_EQ(Post(b).code, 0);
  ASSERT_EQ(Post(b).code, 0);
  EXPECT_TRUE(b.dir.Exists("10000000.FIX"));
  EXPECT_EQ(Headers(b.dir.Read(b.Base("MSGHDR.BBS"))),
            (std::vector<std::pair<std::string, int>>{{"FIXED", 1}, {"FIXED", 2}}));
  std::string info = b.dir.Read(b.Base("MSGINFO.BBS"));
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(LeI16(info, 2), 2);
  EXPECT_EQ(LeI16(info, 6 + 2 * 2), 2);  // board 3's counter
}

TEST(KxposterTest, NothingToPostRunsNoProcessorButDeletesTheBase) {
  Board b("Y", "Y");
  for (const char* f : kBaseFiles) b.dir.Write(b.Base(f), "old");
  Result r = Post(b);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(b.dir.Exists("secho.args"));
  EXPECT_EQ(r.out.find("Calling EchoMail Processor"), std::string::npos) << r.out;
  for (const char* f : kBaseFiles) EXPECT_FALSE(b.dir.Exists(b.Base(f))) << f;
}

TEST(KxposterTest, ProcessorIsFoundWithoutRegardToCaseAndAMissingOneKeepsTheExports) {
  Board b("N", "Y");
  ASSERT_EQ(rename(b.dir.File("SECHO.BAT").c_str(), b.dir.File("secho.bat").c_str()), 0);
  b.dir.Write("10000000.FIX", "+SAUCER\r\n");
  ASSERT_EQ(Post(b).code, 0);
  EXPECT_TRUE(b.dir.Exists("secho.args"));

  // Missing, the processor has sent nothing: the run ends as a failure, and
  // the posted export waits for a processor that works, without being posted
  // again by the runs in between.
  ASSERT_EQ(unlink(b.dir.File("secho.bat").c_str()), 0);
  b.dir.Write("20000000.FIX", "+CIGAR\r\n");
  for (int run = 0; run < 3; ++run) {
    Result r = Post(b);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("program not found"), std::string::npos) << r.err;
    EXPECT_TRUE(b.dir.Exists("20000000.FIX.posted"));
  }
  b.dir.Write("SECHO.BAT", kScript);
  chmod(b.dir.File("SECHO.BAT").c_str(), 0755);
  Result r = Post(b);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Headers(b.dir.Read(b.Base("MSGHDR.BBS"))),
            (std::vector<std::pair<std::string, int>>{{"FIXED", 1}, {"FIXED", 2}}));
  EXPECT_FALSE(b.dir.Exists("20000000.FIX.posted"));
  EXPECT_FALSE(b.dir.Exists("20000000.FIX"));
}

TEST(KxposterTest, AFileThatCannotBePostedEndsThePostingAndOnlyWhatWasPostedIsSent) {
  struct Case {
    const char* name;
    std::string board, fix;
    bool firstPosted;  // the file before the bad one went into the base
  } cases[] = {
      {"board 256", "256", "+SAUCER\r\n", false},
      {"line of 254", "3", "+SAUCER\r\n+" + std::string(253, 'x') + "\r\n", true},
  };
  for (const auto& c : cases) {
    Board b("Y", "Y", c.board);
    b.dir.Write("10000000.FIX", "+FIRST\r\n");
    b.dir.Write("20000000.FIX", c.fix);
    Result r = Post(b);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find("kxposter:"), std::string::npos) << c.name << ": " << r.err;
    // The processor sends what was posted, and the posted file goes, so no
    // later run posts it again; the bad file waits.
    EXPECT_EQ(b.dir.Exists("secho.args"), c.firstPosted) << c.name;
    EXPECT_EQ(b.dir.Exists("10000000.FIX"), !c.firstPosted) << c.name;
    EXPECT_TRUE(b.dir.Exists("20000000.FIX")) << c.name;
  }
}

TEST(KxposterTest, MissingConfigurationEndsWithAMessage) {
  Board b("Y", "Y");
  unlink(b.dir.File("echo.cfg").c_str());
  Result r = Post(b);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("echo.cfg"), std::string::npos) << r.err;
}

TEST(KxposterTest, BannerScreenOnATerminal) {
  Board b("N", "N");
  b.dir.Write("10000000.FIX", "+SAUCER\r\n");
  Session s;
  SessionOptions o;
  o.argv = {Binary("kxposter"), "echo.cfg"};
  o.cwd = b.dir.path();
  o.cp437 = false;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor("Incoming ArcMail Path: /var/spool/inbound", kWaitMs)) << s.Caller().Dump();
  EXPECT_NE(s.Caller().Row(2).find("Varnly's KESTRIX Data TO EchoMail Version 1.0"), std::string::npos)
      << s.Caller().Dump();
  EXPECT_EQ(s.Caller().CellChar(1, 1), "\u2584");
  EXPECT_EQ(s.Caller().CellChar(2, 1), "\u2588");
  EXPECT_EQ(s.Caller().CellChar(3, 80), "\u2580");
  EXPECT_EQ(s.Caller().CellChar(2, 15), "V");
  EXPECT_EQ(s.Caller().CellFg(2, 15), 1);
  EXPECT_EQ(s.Caller().CellBg(2, 15), 7);
  EXPECT_EQ(s.Caller().Row(5, true), "Opening Configuration file");
  EXPECT_EQ(s.Caller().CellFg(6, 1), 13);
  s.Send("\r");  // ends the pause at once
  ASSERT_TRUE(s.WaitFor("Message posted to KESTRIX", 2000)) << s.Caller().Dump();
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
  EXPECT_NE(s.Output().find("\x1b[5;20r"), std::string::npos);
  EXPECT_NE(s.Output().find("\x1b[r"), std::string::npos);
}

}  // namespace
}  // namespace kx
