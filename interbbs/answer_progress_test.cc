#include "interbbs/answer_progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

AnswerProgress Sample() {
  AnswerProgress p;
  p.query = std::string(64, 'a');
  p.fixedNext = 12;
  p.freeNext = 3456;
  p.phase = 2;
  p.block = {{true, 12, "07140710.UEP"}, {false, 3455, "03141007.UEP"}};
  p.answered = {{std::string(64, 'b'), 7}, {std::string(64, 'c'), 0}};
  return p;
}

TEST(AnswerProgressTest, NotesReadBackAndForeignTextIsNone) {
  const AnswerProgress p = Sample();
  EXPECT_EQ(DecodeAnswerProgress(EncodeAnswerProgress(p)), p);
  // The note of the version before, a block of lines.
  const std::string before = "KXANSWER 1\r\n" + p.query + "\r\n12\r\n3456\r\n2\r\nF 12 07140710.UEP\r\n" +
                             "R 3455 03141007.UEP\r\nQ " + std::string(64, 'b') + " 7\r\nQ " + std::string(64, 'c') +
                             " 0\r\n";
  EXPECT_EQ(DecodeAnswerProgress(before), p);
  const std::string good = EncodeAnswerProgress(p);
  const std::string state = "KXANSWER 2\r\nS " + std::string(64, 'a') + " 0 0 1";
  const std::string bad[] = {
      "",
      "KXANSWER 2\r\n",                            // no state
      state + " F 12 ../ufo.dat\r\n",              // a path, not a reply name
      state + " X 12 A.UEP\r\n",                   // no such kind
      state + " F 12\r\n",                         // a reply without its name
      "KXANSWER 2\r\nS abc 0 0 0\r\n",             // no digest
      state.substr(0, state.size() - 1) + "3\r\n",  // no such phase
      good + "Q " + std::string(64, 'G') + " 1\r\n",  // not a digest
      good + "what is this\r\n",
      "KXANSWER 1\r\nabc\r\n0\r\n0\r\n0\r\n",
  };
  for (const std::string& b : bad) EXPECT_EQ(DecodeAnswerProgress(b), std::nullopt) << b;
}

// The note as runs write it: started afresh, then added to, and read back
// as its last state at every length a stopped write can leave it.
TEST(AnswerProgressTest, TheLogReadsAsItsLastWholeNote) {
  TestDir dir;
  const std::string path = dir.Path("kxanswer.run");
  AnswerProgressLog log(path);
  AnswerProgress p;
  p.query = std::string(64, 'a');
  p.phase = 1;
  p.block = {{true, 3, "01010101.UEP"}};
  std::vector<std::pair<std::string, uint64_t>> answered;
  ASSERT_TRUE(log.Note(p, answered));
  const std::string first = dir.Read("kxanswer.run");
  p.phase = 2;
  ASSERT_TRUE(log.Note(p, answered));
  const std::string second = dir.Read("kxanswer.run");
  EXPECT_EQ(second.substr(0, first.size()), first) << "a note adds to the log";
  // The query answered and the next one not begun: one write of two lines.
  answered.emplace_back(p.query, 1);
  AnswerProgress between;
  between.query = "-";
  between.fixedNext = 4;
  ASSERT_TRUE(log.Note(between, answered));
  const std::string third = dir.Read("kxanswer.run");

  AnswerProgress want_second = p, want_third = between;
  want_third.answered = answered;
  EXPECT_EQ(DecodeAnswerProgress(second), want_second);
  EXPECT_EQ(DecodeAnswerProgress(third), want_third);
  for (size_t cut = second.size(); cut < third.size(); ++cut) {
    auto seen = DecodeAnswerProgress(third.substr(0, cut));
    ASSERT_TRUE(seen) << cut;
    // Either the note before, or the query counted answered with the state before.
    EXPECT_EQ(seen->query, p.query) << cut;
    EXPECT_EQ(seen->phase, 2) << cut;
  }
  log.Remove();
  EXPECT_FALSE(dir.Exists("kxanswer.run"));
  EXPECT_FALSE(dir.Exists("kxanswer.run.new"));
}

TEST(AnswerProgressTest, ALongLogIsStartedAfreshWithWhatItHeld) {
  TestDir dir;
  const std::string path = dir.Path("kxanswer.run");
  AnswerProgressLog log(path);
  AnswerProgress p;
  std::vector<std::pair<std::string, uint64_t>> answered;
  for (int i = 0; i < 3000; ++i) {
    p.query = std::string(64, "abcdef"[i % 6]);
    p.fixedNext = i;
    p.phase = i % 3;
    p.block.assign(static_cast<size_t>(i % 4), {true, i, "12345678.UEP"});
    if (i % 5 == 0) answered.emplace_back(std::string(63, 'd') + "abcdef"[i % 6], static_cast<uint64_t>(i));
    ASSERT_TRUE(log.Note(p, answered));
  }
  const std::string text = dir.Read("kxanswer.run");
  EXPECT_LE(text.size(), AnswerProgressLog::kRestartAfter + 4096);
  AnswerProgress want = p;
  want.answered = answered;
  EXPECT_EQ(DecodeAnswerProgress(text), want);
  log.Close();
  EXPECT_TRUE(dir.Exists("kxanswer.run"));
  EXPECT_FALSE(dir.Exists("kxanswer.run.new"));
}

// A run that has answered so many queries that a fresh note is already long
// adds to it, instead of writing it whole again at every note.
TEST(AnswerProgressTest, ANoteLongFromTheStartIsAddedTo) {
  TestDir dir;
  const std::string path = dir.Path("kxanswer.run");
  AnswerProgressLog log(path);
  std::vector<std::pair<std::string, uint64_t>> answered;
  for (int i = 0; i < 4000; ++i) answered.emplace_back(std::string(60, 'e') + std::to_string(1000 + i), 1);
  AnswerProgress p;
  p.query = "-";
  ASSERT_TRUE(log.Note(p, answered));
  ASSERT_GT(dir.Read("kxanswer.run").size(), AnswerProgressLog::kRestartAfter);
  struct stat first{};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  for (int i = 0; i < 100; ++i) {
    p.fixedNext = i;
    ASSERT_TRUE(log.Note(p, answered));
    struct stat now{};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, first.st_ino) << "note " << i << " wrote the whole note again";
  }
  AnswerProgress want = p;
  want.answered = answered;
  EXPECT_EQ(DecodeAnswerProgress(dir.Read("kxanswer.run")), want);
}

}  // namespace
}  // namespace kx
