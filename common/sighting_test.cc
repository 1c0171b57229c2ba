/*
 * Checks the record layout and the functions that count, append, replace, delete and read records
 * in the database file. The file tests share a fixture that gives each test its own directory,
 * writes raw bytes to the file and reads them back, so that most results can be compared byte for
 * byte with PackSighting's output. Two rules run through them: record numbers start at 1, and a
 * torn last record counts once 104 of its 207 bytes are there.
 */
#include "common/sighting.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace {

// A private directory for one test's files, removed afterwards.
class SightingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/kx_sighting_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ufo.dat";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteBytes(const std::string& bytes) {
    // The stream is a temporary that is closed at the end of the statement, so the bytes are in
    // the file before the next call reads it. Opening it this way also drops any earlier content.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string ReadBytes() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    // A missing or empty file puts nothing in the buffer and gives an empty string.
    ss << in.rdbuf();
    return ss.str();
  }
  static SightingRecord Record(const std::string& shape) {
    SightingRecord r;
    r.shape = shape;
    r.comments = "comment of " + shape;
    return r;
  }

  std::string dir_, path_;
};

TEST(FitFieldTest, CutsAndPads) {
  struct Case {
    std::string value;
    size_t width;
    std::string stored;
  } const kCases[] = {
      {std::string(30, 'X'), 25, std::string(25, 'X')},
      {"ABC", 25, "ABC" + std::string(22, ' ')},
      {"", 10, std::string(10, ' ')},
      {"CIGAR SHAPED OBJECT WITH LIGHTS ON BOTH ENDS", 25, "CIGAR SHAPED OBJECT WITH "},
      {std::string(5, 'Q'), 5, std::string(5, 'Q')},
  };
  // The cut counts bytes and takes no account of words: the CIGAR value stops at 25 with a blank
  // as its last byte.
  for (const Case& c : kCases) EXPECT_EQ(FitField(c.value, c.width), c.stored) << c.value;
}

TEST(PackSightingTest, FieldsLandAtTheirOffsets) {
  SightingRecord r;
  // The letter comes from the field's offset and the value is three characters too long. The shape
  // (offset 0) is all A and the date (offset 25) all Z, so a shape not cut to its 25 bytes would
  // be noticed.
  for (const auto& f : kSightingFields) r.*f.member = std::string(f.width + 3, static_cast<char>('A' + f.offset % 26));
  std::string bytes = PackSighting(r);
  ASSERT_EQ(bytes.size(), kSightingSize);
  for (const auto& f : kSightingFields)
    EXPECT_EQ(bytes.substr(f.offset, f.width), std::string(f.width, static_cast<char>('A' + f.offset % 26)));
  EXPECT_EQ(UnpackSighting(bytes), FittedSighting(r));
}

TEST_F(SightingFileTest, CountRoundsToTheNearestRecord) {
  struct Case {
    size_t bytes;
    int64_t count;
  } const kCases[] = {{0, 0}, {103, 0}, {104, 1}, {207, 1}, {414, 2}, {517, 2}, {518, 3}};
  // Half a record is 103.5 bytes, so a rest of 103 rounds down and 104 rounds up: 517 is 2 * 207 +
  // 103 and counts 2, while 518 counts 3.
  for (const Case& c : kCases) {
    WriteBytes(std::string(c.bytes, 'x'));
    EXPECT_EQ(CountSightings(path_), c.count) << c.bytes << " bytes";
  }
}

TEST_F(SightingFileTest, AppendToAMissingFileCreatesRecordOne) {
  ASSERT_TRUE(AppendSighting(path_, Record("SAUCER")));
  EXPECT_EQ(ReadBytes(), PackSighting(Record("SAUCER")));
}

TEST_F(SightingFileTest, AppendOverwritesAShortTornTailAndKeepsALongOne) {
  std::string one = PackSighting(Record("ONE"));
  // A 103-byte tail does not count: the next record goes over it.
  WriteBytes(one + std::string(103, '#'));
  // The count is 1, so record 2 goes to byte 207, and its 207 bytes cover the whole torn tail.
  ASSERT_TRUE(AppendSighting(path_, Record("TWO")));
  EXPECT_EQ(ReadBytes(), one + PackSighting(Record("TWO")));
  // A 104-byte tail counts as record 2: it is padded with blanks (as readers
  // show it) and the next record is 3.
  WriteBytes(one + std::string(104, '#'));
  ASSERT_TRUE(AppendSighting(path_, Record("THREE")));
  // The 104 torn bytes and 103 blanks fill up record 2, which puts record 3 at byte 414.
  EXPECT_EQ(ReadBytes(), one + std::string(104, '#') + std::string(103, ' ') + PackSighting(Record("THREE")));
}

TEST_F(SightingFileTest, WriteReplacesOnlyRecordN) {
  for (const char* s : {"A", "B", "C"}) ASSERT_TRUE(AppendSighting(path_, Record(s)));
  ASSERT_TRUE(WriteSighting(path_, 2, Record("NEW")));
  EXPECT_EQ(ReadBytes(), PackSighting(Record("A")) + PackSighting(Record("NEW")) + PackSighting(Record("C")));
  // Record 4 is one past the end. Writing replaces existing records and does not append, so 4 is
  // refused like 0 and -1.
  for (int64_t n : {0, -1, 4}) EXPECT_FALSE(WriteSighting(path_, n, Record("BAD"))) << n;
  EXPECT_EQ(ReadBytes().size(), 3 * kSightingSize);
}

TEST_F(SightingFileTest, DeleteMovesLaterRecordsDown) {
  for (const char* s : {"A", "B", "C"}) ASSERT_TRUE(AppendSighting(path_, Record(s)));
  ASSERT_TRUE(DeleteSighting(path_, 2));
  EXPECT_EQ(ReadBytes(), PackSighting(Record("A")) + PackSighting(Record("C")));
  SightingFile f;
  ASSERT_TRUE(f.Open(path_));
  // The third record now answers to number 2, so a number kept from before a delete may mean a
  // different record.
  EXPECT_EQ(f.Read(2), FittedSighting(Record("C")));
}

TEST_F(SightingFileTest, DeleteOutsideTheFileChangesNothingAndLeavesNoScratch) {
  for (const char* s : {"A", "B"}) ASSERT_TRUE(AppendSighting(path_, Record(s)));
  std::string before = ReadBytes();
  for (int64_t n : {0, -3, 3}) {
    // A number that has no record is not a failure: the result is true and the bytes stay as they
    // were.
    ASSERT_TRUE(DeleteSighting(path_, n)) << n;
    EXPECT_EQ(ReadBytes(), before) << n;
  }
  ASSERT_TRUE(DeleteSighting(path_, 1));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "the private copy must not stay behind";
}


// Both block readers against the file's bytes cut by hand: every record once,
// in order, a counting short tail padded with blanks, whatever the parts.
TEST_F(SightingFileTest, BlockReadersSeeEveryRecordOnceWhateverTheParts) {
  struct Case {
    int64_t records;
    size_t tail;  // bytes of a torn last record (104 or more count)
  } const kCases[] = {{0, 0}, {1, 0}, {0, 150}, {1024, 0}, {1025, 0}, {3 * 1024 + 5, 104}, {2048, 103}};
  for (const Case& c : kCases) {
    std::string bytes;
    for (int64_t n = 1; n <= c.records; ++n) bytes += PackSighting(Record("R" + std::to_string(n)));
    bytes += std::string(c.tail, '#');
    WriteBytes(bytes);
    std::vector<std::string> want;
    // The first condition ends the loop before the subtraction can wrap. With 207 + 104 bytes, at
    // goes 0, 207, 414, and 311 - 414 in size_t would be a huge number.
    for (size_t at = 0; at < bytes.size() && bytes.size() - at >= 104; at += kSightingSize) {
      std::string r = bytes.substr(at, kSightingSize);
      r.resize(kSightingSize, ' ');
      want.push_back(r);
    }
    // Each visit as (first record, its records), split into single records.
    auto records_of = [](const std::vector<std::pair<int64_t, std::string>>& visits) {
      std::vector<std::string> out;
      for (const auto& [first, block] : visits) {
        // The numbers must run on without a gap: after a visit with records 1 to 5 the next one
        // starts at 6. The joined parts pass through the same check.
        EXPECT_EQ(first, static_cast<int64_t>(out.size()) + 1);
        for (size_t i = 0; i < block.size(); i += kSightingSize) out.push_back(block.substr(i, kSightingSize));
      }
      return out;
    };
    std::vector<std::pair<int64_t, std::string>> serial;
    ASSERT_TRUE(ForEachSightingBlock(path_, [&](int64_t first, std::string_view r) {
      // The bytes are copied because they are compared only after the reader has returned.
      serial.emplace_back(first, std::string(r));
      return true;
    }));
    EXPECT_EQ(records_of(serial), want) << c.records << " records";
    for (size_t parts : {1u, 2u, 3u, 7u}) {
      std::vector<std::vector<std::pair<int64_t, std::string>>> seen(parts);
      ASSERT_TRUE(ForEachSightingBlockInParts(path_, parts, [&](size_t p, int64_t first, std::string_view r) {
        // Each part fills a list of its own, so the order in which parts run does not matter;
        // joining the lists by part number must give the file order.
        seen[p].emplace_back(first, std::string(r));
      }));
      std::vector<std::pair<int64_t, std::string>> joined;
      for (const auto& part : seen) joined.insert(joined.end(), part.begin(), part.end());
      EXPECT_EQ(records_of(joined), want) << c.records << " records in " << parts << " parts";
    }
  }
}

}  // namespace
}  // namespace kx
