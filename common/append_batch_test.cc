/*
 * Checks batches against real files in a temporary directory, comparing both the resulting bytes
 * and the directory listing, so a leftover scratch file or copy fails a test as surely as wrong
 * contents do. Interrupted commits are imitated by creating copies and hard links by hand, or by a
 * callback that refuses the rename. The last test runs single appends in a second thread against
 * batch commits and counts the records that survive.
 */
#include "common/append_batch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/sighting.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Every test gets its own new directory. path_ names ufo.dat inside it, which does not exist until
// a test writes or commits it.
class AppendBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_batch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ufo.dat";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, just like an empty one, so tests that care about
  // existence check it separately.
  std::string Read(const std::string& name = "ufo.dat") const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Record(const std::string& shape) {
    SightingRecord r;
    r.shape = shape;
    return PackSighting(r);
  }

  std::string dir_, path_;
};

TEST_F(AppendBatchTest, ASightingBatchKeepsOrDropsATornLastRecordAsCountingDoes) {
  const std::string a = Record("A"), b = Record("B");
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // The two tails sit on either side of the limit: 103 bytes are cut off, while 104 are kept and
  // filled up with kSightingSize - 104 blanks, so the new record starts on a record boundary.
  const Case cases[] = {
      {"no file", "", b},
      {"whole records", a, a + b},
      {"a short tail that does not count is dropped", a + a.substr(0, 103), a + b},
      {"a short tail that counts is made whole with blanks", a + a.substr(0, 104),
       a + a.substr(0, 104) + std::string(kSightingSize - 104, ' ') + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's result, so that the case with empty contents really starts
    // without a file.
    fs::remove(path_);
    if (!c.before.empty()) Write("ufo.dat", c.before);
    AppendBatch batch = SightingBatch(path_);
    ASSERT_TRUE(batch.Add(b));
    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(Read(), c.after);
    EXPECT_EQ(batch.size(), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"ufo.dat"});
  }
}

TEST_F(AppendBatchTest, BytesPastTheSpillSizeGoThroughTheScratchFileInOrder) {
  Write("fufo.dat", "old\r\n");
  AppendBatch batch(dir_ + "/FUFO.DAT");  // found without regard to case
  std::string expected = "old\r\n";
  // Going to three times the spill size forces several spills into one scratch file. The line
  // length varies with i % 97, so the spills do not fall at a regular place in the text.
  for (int i = 0; batch.size() < static_cast<int64_t>(3 * AppendBatch::kSpillBytes); ++i) {
    std::string line = "line " + std::to_string(i) + std::string(i % 97, 'x') + "\r\n";
    ASSERT_TRUE(batch.Add(line));
    expected += line;
  }
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read("fufo.dat"), expected);
  EXPECT_EQ(Names(), std::vector<std::string>{"fufo.dat"}) << "no scratch or copy is left";
}

TEST_F(AppendBatchTest, FileRangesTakeTheirPlaceAmongTheGatheredBytes) {
  Write("fufo.dat", "old|");
  Write("source", "0123456789");
  int fd = open((dir_ + "/source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  AppendBatch batch(dir_ + "/fufo.dat");
  ASSERT_TRUE(batch.Add("a|"));
  // Takes "234" from the source. The "a|" still in memory is spilled first, which keeps it ahead
  // of this range.
  ASSERT_TRUE(batch.AddFile(fd, 2, 3));
  close(fd);  // the batch holds its own descriptor
  ASSERT_TRUE(batch.Take(std::string("|b")));
  ASSERT_TRUE(batch.Add("|c"));
  // 2 + 3 + 2 + 2 bytes; the four already in the file are not counted.
  EXPECT_EQ(batch.size(), 9);
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read("fufo.dat"), "old|a|234|b|c");
}

TEST_F(AppendBatchTest, ADatabaseThatIsASymbolicLinkStaysOne) {
  fs::create_directory(dir_ + "/elsewhere");
  Write("elsewhere/ufo.dat", Record("OLD") + Record("GONE"));
  ASSERT_EQ(symlink("elsewhere/ufo.dat", path_.c_str()), 0);
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("NEW")));
  ASSERT_TRUE(batch.Commit());
  // The file now holds OLD, GONE and NEW, so deleting record 2 takes out GONE. It also shows that
  // a deletion leaves the symbolic link in place.
  ASSERT_TRUE(DeleteSighting(path_, 2));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read("elsewhere/ufo.dat"), Record("OLD") + Record("NEW"));
}

TEST_F(AppendBatchTest, AFailedCommitChangesNothingAndKeepsTheBatch) {
  Write("ufo.dat", Record("OLD"));
  // Differs from the 0600 that mkostemp gives the copy, so the mode check at the end would notice
  // if the mode were not carried over.
  chmod(path_.c_str(), 0640);
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("NEW")));
  // The callback runs when the copy is complete and synced, so this fails the commit at the last
  // step before the rename.
  EXPECT_FALSE(batch.Commit([](const std::string&) {
    errno = EIO;
    return false;
  }));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Read(), Record("OLD"));
  EXPECT_EQ(Names(), std::vector<std::string>{"ufo.dat"});
  EXPECT_EQ(batch.size(), static_cast<int64_t>(kSightingSize));
  // The same batch is committed again; NEW must appear once, with nothing left from the failed
  // try.
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read(), Record("OLD") + Record("NEW"));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new file keeps the old one's mode";
  // An empty batch commits without touching the file.
  AppendBatch empty = SightingBatch(dir_ + "/other.dat");
  // Commit returns before it takes the lock or opens anything, so the file is not created.
  EXPECT_TRUE(empty.Commit());
  EXPECT_FALSE(fs::exists(dir_ + "/other.dat"));
}

TEST_F(AppendBatchTest, StaleCopiesGoUnlessACallerHoldsALinkToThem) {
  Write("ufo.dat", "");
  Write("ufo.dat.kxnew.AbCdEf", "stale");
  Write("ufo.dat.kxnew.GhIjKl", "held");
  // This gives the second copy a link count of two, which is what spares it from the cleanup.
  ASSERT_EQ(link((dir_ + "/ufo.dat.kxnew.GhIjKl").c_str(), (dir_ + "/held").c_str()), 0);
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("A")));
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Names(), (std::vector<std::string>{"held", "ufo.dat", "ufo.dat.kxnew.GhIjKl"}));
}

TEST_F(AppendBatchTest, ALinkedCopyTellsWhetherItsCommitHappened) {
  const std::string link_path = dir_ + "/state.link";
  // If the link cannot be made, returning false abandons the commit, so no commit goes through
  // without its link.
  auto keep_link = [&](const std::string& copy) { return link(copy.c_str(), link_path.c_str()) == 0; };
  EXPECT_EQ(CommitHappened(path_, link_path), std::nullopt);

  // Stopped before the rename: the copy is still beside the file under its
  // own name as well, so it was never committed; RemoveCopy clears it.
  Write("ufo.dat.kxnew.Waitin", "copy");
  // Stands for a process killed between linking and renaming. ufo.dat does not exist yet, so the
  // answer rests on the link count of two alone.
  ASSERT_EQ(link((dir_ + "/ufo.dat.kxnew.Waitin").c_str(), link_path.c_str()), 0);
  EXPECT_EQ(CommitHappened(path_, link_path), std::optional<bool>(false));
  RemoveCopy(path_, link_path);
  EXPECT_FALSE(fs::exists(dir_ + "/ufo.dat.kxnew.Waitin"));
  // The name must be free again, since link fails on an existing one and keep_link would then
  // abandon the next commit.
  unlink(link_path.c_str());

  // Committed: the link is the file at the path; still so after a later change replaced it.
  AppendBatch second = SightingBatch(path_);
  ASSERT_TRUE(second.Add(Record("B")));
  ASSERT_TRUE(second.Commit(keep_link));
  EXPECT_EQ(CommitHappened(path_, link_path), std::optional<bool>(true));
  AppendBatch third = SightingBatch(path_);
  ASSERT_TRUE(third.Add(Record("C")));
  ASSERT_TRUE(third.Commit());
  // The third commit gave the path a new inode, so the comparison no longer matches; the answer
  // now comes from the link being the old file's only name.
  EXPECT_EQ(CommitHappened(path_, link_path), std::optional<bool>(true));
  EXPECT_EQ(Read(), Record("B") + Record("C"));
}

TEST_F(AppendBatchTest, AppendsFromOtherWritersDuringCommitsAreNeverLost) {
  Write("ufo.dat", "");
  constexpr int kAppends = 300, kBatches = 30, kPerBatch = 20;
  // An append that reached the old file after its bytes were copied would vanish with the rename,
  // so the final counts show whether the two kinds of writer exclude each other.
  std::thread writer([&] {
    for (int i = 0; i < kAppends; ++i) {
      SightingRecord r;
      r.shape = "SINGLE";
      ASSERT_TRUE(AppendSighting(path_, r));
    }
  });
  for (int i = 0; i < kBatches; ++i) {
    AppendBatch batch = SightingBatch(path_);
    for (int j = 0; j < kPerBatch; ++j) ASSERT_TRUE(batch.Add(Record("BATCH")));
    ASSERT_TRUE(batch.Commit());
  }
  writer.join();
  std::string dat = Read();
  ASSERT_EQ(dat.size() % kSightingSize, 0u);
  int singles = 0, batched = 0;
  for (size_t at = 0; at < dat.size(); at += kSightingSize) {
    // The shape is at the start of the record and padded with blanks, hence the sixth character in
    // "BATCH ".
    std::string shape = dat.substr(at, 6);
    singles += shape == "SINGLE";
    batched += shape == "BATCH ";
  }
  EXPECT_EQ(singles, kAppends);
  EXPECT_EQ(batched, kBatches * kPerBatch);
}

}  // namespace
}  // namespace kx
