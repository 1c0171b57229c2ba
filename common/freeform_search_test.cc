#include "common/freeform_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/cp437.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/text.h"

namespace kx {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Whether a searched line of a whole record holds the key, the lines picked by
// their place: the three after the start line (until a "*" line), and the last
// line of each block that a "*" line opens and the next "*" or end line closes.
bool ReferenceHolds(const std::vector<std::string>& record, const std::string& key) {
  if (key.empty()) return true;
  auto mark = [&](size_t i) { return !record[i].empty() && (record[i][0] == '*' || record[i][0] == kFreeFormEnd); };
  auto has = [&](size_t i) { return Cp437UpperString(record[i]).find(key) != std::string::npos; };
  for (size_t i = 1; i <= 3 && i < record.size() && !mark(i); ++i)
    if (has(i)) return true;
  for (size_t i = 1; i < record.size(); ++i) {
    if (record[i].empty() || record[i][0] != '*') continue;
    size_t j = i + 1;
    while (j < record.size() && !mark(j)) ++j;
    if (j < record.size() && j - 1 > i && has(j - 1)) return true;
  }
  return false;
}

// The plain search the fast one must agree with: the file line by line, a
// record kept from its start line and shown at its end line when one of its
// searched lines, upper-cased, holds the key.
Records ReferenceSearch(const std::string& path, const std::string& key) {
  Records out;
  FreeFormReader file;
  if (!file.Open(path)) return out;
  std::vector<std::string> record;
  bool in_record = false;
  for (std::string line; file.ReadLine(line);) {
    if (!line.empty() && line[0] == kFreeFormStart) {
      record.clear();
      in_record = true;
    }
    if (!in_record) continue;
    record.push_back(line);
    if (!line.empty() && line[0] == kFreeFormEnd) {
      if (ReferenceHolds(record, key)) out.push_back(record);
      in_record = false;
    }
  }
  return out;
}

Records FastSearch(const std::string& path, const std::string& key, size_t block) {
  Records out;
  FreeFormSearch search(block);
  if (!search.Open(path)) return out;
  search.SetKey(key);
  std::vector<std::string> record;
  while (search.Next(record)) out.push_back(record);
  EXPECT_FALSE(search.failed());
  return out;
}

class FreeFormSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-ffs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& bytes) const {
    const std::string path = dir_ + "/fufo.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  // Every block size from one byte (a match, a line end or a record split at
  // every place) to larger than the file agrees with the reference.
  void ExpectSameAsReference(const std::string& bytes, const std::string& key, const Records* want = nullptr) {
    SCOPED_TRACE(testing::PrintToString(key) + " in " + testing::PrintToString(bytes.substr(0, 200)));
    const std::string path = Write(bytes);
    const Records reference = ReferenceSearch(path, key);
    if (want) {
      EXPECT_EQ(reference, *want);
    }
    for (size_t block : {1, 2, 3, 5, 8, 17, 64, 4096, 256 * 1024}) {
      EXPECT_EQ(FastSearch(path, key, block), reference) << block;
    }
  }
  std::string dir_;
};

TEST(FindUpperCasedTest, MatchesTheUpperCasedTextSearched) {
  struct Case {
    std::string text, key;
  } const kCases[] = {
      {"a glowing orb, very low", "ORB"},
      {"|ANSWER >| }oRb}", "ORB"},
      {"ORB", "orb"},  // a lower-case key is in no upper-cased text
      {"abc", "aBC"},
      {"OR", "ORB"},
      {"ORORB", "ORB"},
      {"", ""},
      {"ab", ""},
      {"1996-03-14", "03-1"},
      {"xabc", "ABC"},
      // The CP437 letter pairs fold, at any place of a long text too.
      {"Z\x81RICH", "Z\x9ARICH"},
      {std::string(40, 'x') + "\x81rich", "\x9ARICH"},
      {std::string(40, 'x') + "z\x84", "Z\x8E"},
      {"\x81", "\x81"},  // a small letter in the key
      {"\xA4", "\xA5"},
      // Other bytes that differ from the key's by 0x20 are not its other case.
      {"\xE1\xC1", "\xC1"},
      {"\xC1", "\xE1"},
      {"{[", "["},
      {"`@", "@"},
      {"\x01\x02", "\x02"},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(FindUpperCased(c.text, c.key), Cp437UpperString(c.text).find(c.key))
        << testing::PrintToString(c.text) << " / " << testing::PrintToString(c.key);
}

TEST(FindUpperCasedTest, FindsTheFirstMatchAtEveryPlaceAndLength) {
  // Texts of every length up to a few blocks of sixteen, the match at every
  // place, with near misses (a first or a last byte that fits) before it.
  for (const std::string key : {"Q", "QZ", "ZQXJ", "ORB\xC1", "A-LONGER-KEY-THAN-SIXTEEN"}) {
    for (size_t size = 0; size <= 70; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; i += 3) text[i] = static_cast<char>(key[0] | 0x20);
        if (at + key.size() <= size) {
          std::string planted = key;
          for (size_t i = 0; i < planted.size(); i += 2)
            if (planted[i] >= 'A' && planted[i] <= 'Z') planted[i] = static_cast<char>(planted[i] + 32);
          text.replace(at, key.size(), planted);
        }
        ASSERT_EQ(FindUpperCased(text, key), Cp437UpperString(text).find(key)) << key << " " << size << " " << at;
      }
    }
  }
}

constexpr char kRecord[] =
    "\x01\r\n"
    "Entered By: Jane Caller\r\n"
    "Time and Date: 03-14-1995 10:15:07\r\n"
    "System: Roswell Relay\r\n"
    "*\r\n"
    "What did you see?\r\n"
    "\r\n"
    "|ANSWER >| }a glowing orb}\r\n"
    "\x02\r\n";

TEST_F(FreeFormSearchTest, FindsWhatTheLineByLineSearchFinds) {
  const std::string two = std::string(kRecord) + kRecord;
  const std::vector<std::string> kRecordLines = {"\x01",
                                                 "Entered By: Jane Caller",
                                                 "Time and Date: 03-14-1995 10:15:07",
                                                 "System: Roswell Relay",
                                                 "*",
                                                 "What did you see?",
                                                 "",
                                                 "|ANSWER >| }a glowing orb}",
                                                 "\x02"};
  const Records kBoth = {kRecordLines, kRecordLines};
  struct Case {
    std::string bytes, key;
  } const kCases[] = {
      {two, "ORB"},
      {two, "ROSWELL"},
      {two, "orb"},
      {two, ""},
      {two, "ZQXJ"},
      {two, "\x01"},
      {two, "}\r\n\x02"},  // no line holds a line end
      {two, "OF"},         // "orb}" ends one line and "\x02" starts the next
      {"", "ORB"},
      {"", ""},
      // Outside a record nothing is searched: before the first, between two,
      // an end line that closes none, after the last.
      {"ORB\r\n\x01\r\nx\r\n\x02\r\n", "ORB"},
      {"\x01\r\nx\r\n\x02\r\nORB\r\n\x02ORB\r\n\x01\r\ny\r\n\x02\r\nORB", "ORB"},
      {"\x02ORB\r\n", "ORB"},
      // The start and end lines are lines of their record.
      {"\x01ORB\r\nx\r\n\x02\r\n", "ORB"},
      {"\x01\r\nx\r\n\x02ORB\r\n", "ORB"},
      {"\x01\r\nx\r\n\x02ORB", "ORB"},
      {"\x01\r\nx\r\n\x02", "X"},
      // A record is dropped when another starts or the file ends before its end line.
      {"\x01\r\nORB\r\n\x01\r\ny\r\n\x02\r\n", "ORB"},
      {"\x01\r\nORB\r\n\x01\r\nORB\r\n\x02\r\n", "ORB"},
      {"\x01\r\nx\r\n\x02\r\n\x01\r\nORB\r\n", "ORB"},
      {"\x01\r\nORB", "ORB"},
      {"\x01\r\nORB\r\n\x01", ""},
      // 0x01 and 0x02 count only as a line's first byte.
      {"\x01\r\nx\x02y\r\nORB\r\n\x02\r\n", "ORB"},
      {"x\x01ORB\r\n\x02\r\n", "ORB"},
      {"\x01\r\nx\r\nq\x01\r\nORB\r\n\x02\r\n", "ORB"},
      // Every kind of line end, and empty lines kept as lines.
      {"\x01\rORB\r\r\n\n\x02\r\x01\nx\n\x02\n", "ORB"},
      {"\x01\r\r\nORB\n\r\x02\r\r\n", "ORB"},
      {"\x01\nOR\rB\n\x02\n", "ORB"},
      {"\x01\r\nOR\nB\r\n\x02\r\n", "R\nB"},
      // Bytes above 127 are compared as they are.
      {"\x01\r\n\xE1rb\r\n\x02\r\n\x01\r\n\xC1rb\r\n\x02\r\n", "\xC1RB"},
      {"\x01\r\n\xE1RB\r\n\x02\r\n", "\xE1rb"},
      {std::string("\x01\r\nA\0B\r\n\x02\r\n", 11), std::string("A\0B", 3)},
  };
  for (const Case& c : kCases) ExpectSameAsReference(c.bytes, c.key);
  // Two checks of the reference itself, on the fixture's first case and on a
  // key that only a search across line ends would find.
  ExpectSameAsReference(two, "ORB", &kBoth);
  const Records none;
  ExpectSameAsReference(two, "OF", &none);
  // A question is not its answer.
  ExpectSameAsReference(two, "WHAT DID", &none);
}

TEST_F(FreeFormSearchTest, OnlyTheHeaderAndTheAnswersAreSearched) {
  const std::string record =
      "\x01\r\nEntered By: Ann\r\nTime and Date: 01-02-1995 03:04:05\r\nSystem: Lake Board\r\n"
      "*\r\nShape of the object:\r\n[A] Disc\r\n[C] Triangle\r\n\r\n|ANSWER>| }A}\r\n"
      "*\r\nWhere?\r\n\r\n|ANSWER >| }near the disc-shaped hill}\r\n\x02\r\n";
  const std::vector<std::string> lines = SplitLines(record);
  struct Case {
    const char* key;
    bool found;
  } const kCases[] = {{"TRIANGLE", false}, {"SHAPE OF", false}, {"WHERE", false}, {"DISC-SHAPED", true},
                      {"DISC", true},      {"}A}", true},       {"ANN", true},    {"LAKE BOARD", true},
                      {"03:04", true},     {"", true}};
  for (const Case& c : kCases) {
    EXPECT_EQ(FreeFormRecordHoldsKey(lines, c.key), c.found) << c.key;
    const Records want = c.found ? Records{lines} : Records{};
    ExpectSameAsReference(record, c.key, &want);
  }
}

TEST_F(FreeFormSearchTest, AgreesWithTheReferenceOnRandomFiles) {
  // Files made of the bytes that matter: record and line bytes, both cases of
  // the key's letters, bytes above 127 that differ from them by 0x20.
  const std::string alphabet = std::string("\x01\x02\r\n\r\n", 6) + "ORBorb \xC1\xE1\xCF\xEFxyz";
  std::mt19937 dice(1996);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const size_t size = dice() % 400;
    for (size_t i = 0; i < size; ++i) {
      // Mostly whole lines, so that records form.
      if (dice() % 8 == 0) bytes += dice() % 2 ? "\r\n\x01\r\n" : "\r\n\x02\r\n";
      bytes += alphabet[dice() % alphabet.size()];
    }
    for (const char* key : {"ORB", "R", "B\xC1", "\xCF", "", "O\r"}) ExpectSameAsReference(bytes, key);
  }
}

TEST_F(FreeFormSearchTest, RecordsLongerThanTheBlockComeWhole) {
  // One question of 2,000 lines whose answer, its last line, holds the word.
  std::string big = "\x01\r\n*\r\n";
  for (int i = 0; i < 2000; ++i) big += "NOTE " + std::to_string(i) + "\r\n";
  big += "the word\r\n\x02\r\n";
  const std::string bytes = std::string(kRecord) + big + kRecord + big;
  const std::string path = Write(bytes);
  for (size_t block : {7, 4096}) {
    const Records got = FastSearch(path, "WORD", block);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 2004u);
    EXPECT_EQ(got, ReferenceSearch(path, "WORD"));
  }
}

TEST_F(FreeFormSearchTest, MissingFileOrADirectory) {
  FreeFormSearch missing;
  EXPECT_FALSE(missing.Open(dir_ + "/none.dat"));
  std::vector<std::string> lines;
  EXPECT_FALSE(missing.Next(lines));
  FreeFormSearch dir;
  ASSERT_TRUE(dir.Open(dir_));
  dir.SetKey("");
  EXPECT_FALSE(dir.Next(lines));
  EXPECT_TRUE(dir.failed());
}

}  // namespace
}  // namespace kx
