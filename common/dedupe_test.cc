/*
 * Runs the clean-up on a scratch directory with real ufo.dat and fufo.dat files and compares the
 * resulting bytes, counts and file metadata with what is expected. The expected contents are put
 * together from the same record builders as the input, so a difference means that a record was
 * lost, moved or altered. One test has both databases with stray and short data between and after
 * the records, the other a directory with one database and then with none.
 */
#include "common/dedupe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/export.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/sighting.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class DedupeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kx_dedupe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // The marker keeps a missing file apart from an empty one, which matters where ufo.dat is
  // expected to be made empty.
  std::string Read(const char* name) const { return ReadFileBytes(Path(name)).value_or("<missing>"); }
  std::string dir_;
};

std::string Fixed(const std::string& shape, const std::string& comments = "LOW") {
  SightingRecord r;
  r.shape = shape;
  r.comments = comments;
  return PackSighting(r);
}

std::string Free(const std::string& author, const std::string& answer) {
  return CrLfJoin(FreeFormRecordLines(author, "01-02-2027 21:40:00", "Board", {"*", "What?", "", answer}));
}

TEST_F(DedupeTest, TheFirstOfEqualRecordsStaysAndTheFilesKeepWhatTheyAre) {
  // The same sighting by the relay and by the echo, and one with a control dropped by another board.
  const std::string torn = Fixed("TORN").substr(0, 50);
  // The third record differs from the first only by an ESC byte in its comments and the fifth
  // repeats the second, so 5 whole records leave 3; the 50-byte tail is in neither count.
  ASSERT_TRUE(WriteFileBytes(Path("ufo.dat"), Fixed("A") + Fixed("B") + Fixed("A", "LOW\x1b") + Fixed("C") +
                                                  Fixed("B") + torn));
  std::string harvested = Free("Ann", "green");
  // Only the label changes, from the 11 characters of "Entered By:" to a shorter one, and the
  // record still has to equal Ann's green one; her blue one has another answer and stays.
  harvested.replace(harvested.find("Entered By:"), 11, "Enter By:");
  ASSERT_TRUE(WriteFileBytes(Path("fufo.dat"),
                             Free("Ann", "green") + "a stray line\r\n" + Free("Bo", "red") + harvested + Free("Ann", "blue")));
  ASSERT_EQ(chmod(Path("ufo.dat").c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(Path("ufo.dat").c_str(), &before), 0);

  DedupeCounts n;
  std::string why;
  ASSERT_TRUE(DedupeDatabases(dir_, &n, &why)) << why;
  EXPECT_EQ(Read("ufo.dat"), Fixed("A") + Fixed("B") + Fixed("C") + torn);
  EXPECT_EQ(Read("fufo.dat"), Free("Ann", "green") + "a stray line\r\n" + Free("Bo", "red") + Free("Ann", "blue"));
  EXPECT_EQ(n.fixedKept, 3);
  EXPECT_EQ(n.fixedRemoved, 2);
  EXPECT_EQ(n.freeKept, 3);
  EXPECT_EQ(n.freeRemoved, 1);
  struct stat after;
  ASSERT_EQ(stat(Path("ufo.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(Path("kxbatch.jnl")));

  // A second run finds nothing to do.
  ASSERT_TRUE(DedupeDatabases(dir_, &n, &why)) << why;
  // n still holds the first run's 2 and 1, so a sum of 0 also shows that the counts are set afresh
  // and not added to.
  EXPECT_EQ(n.fixedRemoved + n.freeRemoved, 0);
}

TEST_F(DedupeTest, OneDatabaseAloneIsCleanedAndNoneIsAnError) {
  ASSERT_TRUE(WriteFileBytes(Path("fufo.dat"), Free("Ann", "x") + Free("Ann", "x")));
  DedupeCounts n;
  std::string why;
  ASSERT_TRUE(DedupeDatabases(dir_, &n, &why)) << why;
  EXPECT_EQ(Read("fufo.dat"), Free("Ann", "x"));
  EXPECT_EQ(Read("ufo.dat"), "") << "made empty for the journal's lock";
  // The run above made ufo.dat, so the directory is made anew to hold neither file.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  EXPECT_FALSE(DedupeDatabases(dir_, &n, &why));
  EXPECT_NE(why.find("no ufo.dat or fufo.dat"), std::string::npos) << why;
}

}  // namespace
}  // namespace kx
