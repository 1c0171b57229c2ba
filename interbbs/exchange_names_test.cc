#include "interbbs/exchange_names.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "interbbs/stamp.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

// A clock standing at a settable second.
struct TestClock {
  std::time_t at = 826798507;  // 14 March 1996 10:15:07 UTC
  std::function<std::time_t()> Fn() {
    return [this] { return at; };
  }
};

TEST(ExchangeNameTest, TagFromTheAddressThenTheCounterInBase36) {
  struct Case {
    FidoAddress own;
    uint64_t counter;
    const char* extension;
    const char* expected;
  } cases[] = {
      {{"1", "234", "56", "0"}, 0, ".UQU", "C1NE0000.UQU"},
      {{"1", "234", "56", "0"}, 35, ".UFO", "C1NE000Z.UFO"},
      {{"1", "234", "56", "0"}, 36, ".UEP", "C1NE0010.UEP"},
      {{"1", "234", "56", "0"}, kCounterNames - 1, ".UEP", "C1NEZZZZ.UEP"},
      {{"1", "234", "56", "0"}, kCounterNames, ".UEP", "C1NE0000.UEP"},  // round again
      // The door's whole lines and a sysop's leading zeros name the same board.
      {{"1 ", " 234", "056", "00"}, 1, ".UQU", "C1NE0001.UQU"},
      {{"1", "234", "57", "0"}, 1, ".UQU", "J9RK0001.UQU"},
      {{"2", "1", "1", "0"}, 1, ".UFO", "UF2S0001.UFO"},
      {{"2", "1", "2", "0"}, 1, ".UFO", "WAI80001.UFO"},
      {{"21", "1", "100", "7"}, 1, ".UFO", "M5P70001.UFO"},
      {{"32767", "32767", "32767", "32767"}, 1, ".UFO", "IQQO0001.UFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DisplayAddress(c.own));
    EXPECT_EQ(ExchangeName(BoardTag(c.own), c.counter, c.extension), c.expected);
  }
}

// Boards running programs that name files from the clock use eight digits:
// every tag starts with a letter, and the nodes of a net of 500 get 500 tags.
TEST(ExchangeNameTest, EveryTagHasALetterAndANetOf500Nodes500Tags) {
  std::set<std::string> tags;
  for (int node = 1; node <= 500; ++node) {
    std::string tag = BoardTag({"2", "1", std::to_string(node), "0"});
    ASSERT_EQ(tag.size(), 4u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(tag[0]))) << tag;
    for (char c : tag) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || std::isupper(c)) << tag;
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 500u);
}

// Bundle names are hex (the tosser reads no other) and begin below the
// tosser's clock names of today.
TEST(ExchangeNameTest, BundleNamesAreHexBelowTheTossersClockAndOtherPerBoard) {
  std::set<std::string> tags;
  for (int node = 1; node <= 100; ++node) {
    std::string tag = BundleTag({"2", "1", std::to_string(node), "0"});
    ASSERT_EQ(tag.size(), 5u);
    EXPECT_LE(tag[0], '5') << tag;
    for (char c : tag) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << tag;
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 100u);
  EXPECT_EQ(BundleName("0a1b2", 4096 + 0x3c, ".su0"), "0a1b203c.su0");
  TestDir a, b;
  TestClock clock;
  ExchangeNamer first(FidoAddress{"2", "1", "1", "0"}, a.path(), clock.Fn());
  ExchangeNamer second(FidoAddress{"2", "1", "2", "0"}, b.path(), clock.Fn());
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.insert(first.NextBundle(".su0"));
    names.insert(second.NextBundle(".su0"));
  }
  EXPECT_EQ(names.size(), 200u) << "two boards in one second make other names";
}

TEST(ExchangeNamerTest, TwoBoardsInTheSameSecondMakeOtherNames) {
  TestDir a, b;
  TestClock clock;
  ExchangeNamer first(FidoAddress{"2", "1", "1", "0"}, a.path(), clock.Fn());
  ExchangeNamer second(FidoAddress{"2", "1", "2", "0"}, b.path(), clock.Fn());
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.insert(first.Next(".UFO"));
    names.insert(second.Next(".UFO"));
  }
  EXPECT_EQ(names.size(), 200u) << "no name of one board is a name of the other, nor repeated";
}

TEST(NameCounterTest, ANewCounterStartsFromTheClockAndSurvivesRuns) {
  TestDir dir;
  TestClock clock;
  // No file yet: one step past the clock.
  const uint64_t fromClock = static_cast<uint64_t>(clock.at / kCounterClockStep) + 1;
  {
    NameCounter counter(dir.path(), clock.Fn());
    EXPECT_EQ(counter.Take(), fromClock);
    EXPECT_TRUE(counter.restarted()) << "there was no file";
    EXPECT_EQ(counter.Take(3), fromClock + 1);
    EXPECT_FALSE(counter.restarted());
  }
  // The next run, in the same second: on after the values taken.
  NameCounter later(dir.path(), clock.Fn());
  EXPECT_EQ(later.Take(), fromClock + 4);
  // A counter that has fallen behind the clock catches up with it.
  clock.at += 1000 * kCounterClockStep;
  EXPECT_EQ(later.Take(), fromClock + 999);
  // A clock set back changes nothing.
  clock.at = 0;
  EXPECT_EQ(NameCounter(dir.path(), clock.Fn()).Take(), fromClock + 1000);
}

TEST(NameCounterTest, ANewFileIsSharedAsUfoDatIs) {
  TestDir dir;
  TestClock clock;
  ASSERT_TRUE(dir.Write("ufo.dat", ""));
  ASSERT_EQ(chmod(dir.Path("ufo.dat").c_str(), 0664), 0);
  NameCounter(dir.path(), clock.Fn()).Take();
  struct stat st;
  ASSERT_EQ(stat(dir.Path(kNameCounterFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(NameCounterTest, ATornOrLostFileStartsAgainFromTheClockPastEveryEarlierName) {
  TestClock clock;
  // A board that made one name every minute for a week, then lost its counter.
  struct Case {
    const char* what;
    std::function<bool(const TestDir&)> damage;
  } cases[] = {
      {"deleted", [](const TestDir& d) { return unlink(d.Path(kNameCounterFile).c_str()) == 0; }},
      {"empty", [](const TestDir& d) { return d.Write(kNameCounterFile, ""); }},
      {"cut short",
       [](const TestDir& d) { return d.Write(kNameCounterFile, d.Read(kNameCounterFile).substr(0, 12)); }},
      {"a digit changed",
       [](const TestDir& d) {
         std::string s = d.Read(kNameCounterFile);
         s[19] = s[19] == '9' ? '8' : '9';
         return d.Write(kNameCounterFile, s);
       }},
      {"garbage", [](const TestDir& d) { return d.Write(kNameCounterFile, std::string(30, '\0')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    TestClock at = clock;
    std::set<uint64_t> made;
    for (int minute = 0; minute < 7 * 24 * 60; minute += 7) {
      at.at = clock.at + minute * 60;
      made.insert(NameCounter(dir.path(), at.Fn()).Take());
    }
    ASSERT_TRUE(c.damage(dir));
    NameCounter counter(dir.path(), at.Fn());
    uint64_t next = counter.Take();
    EXPECT_TRUE(counter.restarted());
    EXPECT_GT(next, *made.rbegin());
    // And the file is whole again.
    EXPECT_EQ(NameCounter(dir.path(), at.Fn()).Take(), next + 1);
  }
}

// A query file as the door makes it: a new name, passed by when a file of that
// name (in any case) is there, and never written over.
TEST(ExchangeNamerTest, QueriesInOneSecondKeepEachTheirOwnFile) {
  TestDir dir;
  TestClock clock;
  const FidoAddress own{"1", "234", "56", "0"};
  const uint64_t first = static_cast<uint64_t>(clock.at / kCounterClockStep) + 1;
  std::string taken = ExchangeName("c1ne", first + 1, ".uqu");
  ASSERT_TRUE(dir.Write(taken, "theirs"));
  std::vector<std::string> made;
  for (const char* q : {"first", "second", "third"}) {
    FreeNames names(dir.path());
    auto name = CreateFreeFile(dir.path(), ExchangeNamer(own, dir.path(), clock.Fn()).Next(".UQU"), q, names);
    ASSERT_TRUE(name);
    made.push_back(*name);
  }
  EXPECT_EQ(made[0], ExchangeName("C1NE", first, ".UQU"));
  EXPECT_EQ(dir.Read(made[0]), "first");
  EXPECT_NE(made[1], made[2]);
  EXPECT_NE(Upper(made[1]), Upper(taken));
  EXPECT_EQ(dir.Read(made[1]), "second");
  EXPECT_EQ(dir.Read(made[2]), "third");
  EXPECT_EQ(dir.Read(taken), "theirs");
}

TEST(NameCounterTest, ACounterThatCannotBeKeptStillGivesNewValues) {
  TestDir dir;
  TestClock clock;
  NameCounter counter(dir.Path("nowhere"), clock.Fn());
  uint64_t a = counter.Take(), b = counter.Take();
  EXPECT_GT(b, a);
  // The door then fails to create its query, as it would for any file there.
  FreeNames names(dir.Path("nowhere"));
  errno = 0;
  EXPECT_FALSE(CreateFreeFile(dir.Path("nowhere"), "C1NE0000.UQU", "q", names));
  EXPECT_EQ(errno, ENOENT);
}

// Reads every value a child wrote to the pipe (one uint64_t each).
std::vector<uint64_t> ReadValues(int fd, size_t at_least = SIZE_MAX) {
  std::vector<uint64_t> out;
  uint64_t v;
  while (out.size() < at_least && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) out.push_back(v);
  return out;
}

// The door's nodes, kxanswer and kxrelay of one board may take names at once.
TEST(NameCounterTest, ProcessesTakingAtOnceNeverGetOneValueTwice) {
  TestDir dir;
  constexpr int kProcesses = 4, kEach = 300;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      TestClock clock;
      for (int i = 0; i < kEach; ++i) {
        // Each a fresh object, as each run is.
        uint64_t v = NameCounter(dir.path(), clock.Fn()).Take();
        if (write(fds[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(fds[1]);
  std::vector<uint64_t> values = ReadValues(fds[0]);
  close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(values.size(), static_cast<size_t>(kProcesses * kEach));
  EXPECT_EQ(std::set<uint64_t>(values.begin(), values.end()).size(), values.size());
}

TEST(NameCounterTest, ARunKilledWhileTakingLeavesAWholeCounter) {
  TestDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    TestClock clock;
    NameCounter counter(dir.path(), clock.Fn());
    for (;;) {
      uint64_t v = counter.Take();
      if (write(fds[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(1);
    }
  }
  close(fds[1]);
  std::vector<uint64_t> seen = ReadValues(fds[0], 2000);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::vector<uint64_t> rest = ReadValues(fds[0]);
  close(fds[0]);
  seen.insert(seen.end(), rest.begin(), rest.end());
  ASSERT_FALSE(seen.empty());
  TestClock clock;
  NameCounter after(dir.path(), clock.Fn());
  uint64_t next = after.Take();
  EXPECT_FALSE(after.restarted()) << "the line is the old one or the new one, never torn";
  EXPECT_GT(next, *std::max_element(seen.begin(), seen.end()));
}

TEST(ExchangeNamerTest, ABlockIsReservedAtOnceAndItsUnusedValuesNeverUsed) {
  TestDir dir;
  TestClock clock;
  const FidoAddress own{"1", "234", "56", "0"};
  const uint64_t first = static_cast<uint64_t>(clock.at / kCounterClockStep) + 1;
  ExchangeNamer run(own, dir.path(), clock.Fn(), 64);
  EXPECT_EQ(run.Next(".UEP"), ExchangeName("C1NE", first, ".UEP"));
  EXPECT_EQ(run.Next(".UEP"), ExchangeName("C1NE", first + 1, ".UEP"));
  // Another program of the board meanwhile: past the whole block.
  EXPECT_EQ(ExchangeNamer(own, dir.path(), clock.Fn()).Next(".UQU"), ExchangeName("C1NE", first + 64, ".UQU"));
}

}  // namespace
}  // namespace kx
