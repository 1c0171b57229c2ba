/*
 * Drives batched appends, deletes and saves against real files in a temporary directory, then
 * compares the bytes and often the directory listing left behind. Ordinary commits come first,
 * covering torn tails, large batches, file ranges and links. Later tests force a write error or
 * kill a child process in the middle of a change, and the parent then makes another change to the
 * same files to see how the leftover journal is settled. The last two cover a damaged journal and
 * a second writer running during commits.
 */
#include "common/append_batch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/freeform.h"
#include "common/sighting.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own, so Names() lists just what the test and the code under
// test put there, and a leftover journal or scratch file shows up.
class AppendBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kx_batch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/ufo.dat";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the bytes are in the file before the next call opens it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name = "ufo.dat") const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order; sorting lets tests compare against a literal list.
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
  // The cases bracket the limit at which a torn tail counts as a record: 103 bytes are cut off and
  // 104 are kept. A kept tail is padded to kSightingSize, so the new record starts on a record
  // boundary.
  const Case cases[] = {
      {"no file", "", b},
      {"whole records", a, a + b},
      {"a short tail that does not count is dropped", a + a.substr(0, 103), a + b},
      {"a short tail that counts is made whole with blanks", a + a.substr(0, 104),
       a + a.substr(0, 104) + std::string(kSightingSize - 104, ' ') + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The "no file" case writes nothing, so the file of the case before must be gone.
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
  for (int i = 0; batch.size() < static_cast<int64_t>(3 * AppendBatch::kSpillBytes); ++i) {
    std::string line = "line " + std::to_string(i) + std::string(i % 97, 'x') + "\r\n";
    ASSERT_TRUE(batch.Add(line));
    expected += line;
  }
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read("fufo.dat"), expected);
  // ufo.dat is expected although the test never writes it: a commit holds that file's lock even
  // when it appends only to another, and the file stays.
  EXPECT_EQ(Names(), (std::vector<std::string>{"fufo.dat", "ufo.dat"})) << "no scratch or copy is left";
}

TEST_F(AppendBatchTest, FileRangesTakeTheirPlaceAmongTheGatheredBytes) {
  Write("fufo.dat", "old|");
  Write("source", "0123456789");
  int fd = open((dir_ + "/source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  AppendBatch batch(dir_ + "/fufo.dat");
  ASSERT_TRUE(batch.Add("a|"));
  // Offset 2 and length 3 pick "234" out of the source.
  ASSERT_TRUE(batch.AddFile(fd, 2, 3));
  close(fd);  // the batch holds its own descriptor
  ASSERT_TRUE(batch.Take(std::string("|b")));
  ASSERT_TRUE(batch.Add("|c"));
  // 2 + 3 + 2 + 2 bytes: a file range counts before it is copied, and the 4 bytes already in the
  // file do not.
  EXPECT_EQ(batch.size(), 9);
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read("fufo.dat"), "old|a|234|b|c");
}

TEST_F(AppendBatchTest, ADatabaseThatIsASymbolicLinkStaysOne) {
  fs::create_directory(dir_ + "/elsewhere");
  Write("elsewhere/ufo.dat", Record("OLD") + Record("GONE"));
  // The link's target is relative to the link's own directory, so it resolves inside dir_.
  ASSERT_EQ(symlink("elsewhere/ufo.dat", path_.c_str()), 0);
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("NEW")));
  ASSERT_TRUE(batch.Commit());
  // Records are numbered from 1. The file holds OLD, GONE, NEW by now, so 2 removes GONE.
  ASSERT_TRUE(DeleteSighting(path_, 2));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read("elsewhere/ufo.dat"), Record("OLD") + Record("NEW"));
}

// Runs body in a child process and returns its wait status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  // Signal settings, limits and the change hook set in body end with the child.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(AppendBatchTest, AFailedCommitChangesNoFileAndKeepsTheBatch) {
  Write("ufo.dat", Record("OLD"));
  Write("fufo.dat", std::string(4000, 'f'));
  chmod(path_.c_str(), 0640);
  // The second file's append fails (past the file size limit) after the first
  // file's went in: both are as they were.
  int status = InChild([&] {
    // By default SIGXFSZ would kill the process; ignored, it lets the write fail with EFBIG, so
    // the commit's own error path runs.
    signal(SIGXFSZ, SIG_IGN);
    // fufo.dat holds 4000 bytes and gets 200 more, which passes 4096. Some of the 200 may be
    // written before the error, so undoing must cut those off too.
    struct rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    AppendBatch fixed = SightingBatch(path_), free(dir_ + "/fufo.dat");
    // Each step returns its own number, which the parent sees as the exit status when the test
    // fails.
    if (!fixed.Add(Record("NEW")) || !free.Add(std::string(200, 'n'))) return 2;
    std::string why;
    if (CommitBatches({&fixed, &free}, nullptr, &why)) return 3;
    // errno must still hold the cause after the first file has been put back, and the message must
    // name the file that failed.
    if (errno != EFBIG || why.find("fufo.dat") == std::string::npos) return 4;
    return fixed.size() == static_cast<int64_t>(kSightingSize) ? 0 : 5;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(), Record("OLD"));
  EXPECT_EQ(Read("fufo.dat"), std::string(4000, 'f'));
  EXPECT_EQ(Names(), (std::vector<std::string>{"fufo.dat", "ufo.dat"}));
  // The same append now goes through in the parent, so the failed commit left nothing that blocks
  // a later one.
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("NEW")));
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(Read(), Record("OLD") + Record("NEW"));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
  // An empty batch commits without touching the file.
  AppendBatch empty = SightingBatch(dir_ + "/other.dat");
  EXPECT_TRUE(empty.Commit());
  EXPECT_FALSE(fs::exists(dir_ + "/other.dat"));
}

// A batch killed after its append and before its journal went: a caller's
// sighting saved next is kept, and the batch run again lands exactly once,
// in both databases and the store.
TEST_F(AppendBatchTest, ABatchStoppedAfterItsAppendIsRolledBackBeforeTheNextSave) {
  Write("ufo.dat", Record("OLD"));
  Write("fufo.dat", "old\r\n");
  const Digest d = Sha256Of("the batch");
  auto run_batch = [&](bool die) {
    // A new store is loaded on each run, so Contains answers from the file and not from an earlier
    // run's memory.
    AppliedStore store(dir_);
    if (!store.Load()) return 1;
    if (store.Contains(AppliedKind::kRelayedBatch, d)) return 0;
    AppendBatch fixed = SightingBatch(path_), free(dir_ + "/fufo.dat");
    if (!fixed.Add(Record("BATCH1") + Record("BATCH2")) || !free.Add("batch\r\n")) return 2;
    // This only queues the entry. CommitBatches writes it in the same change as the records, so a
    // rollback removes both and the batch can run again.
    store.Add(AppliedKind::kRelayedBatch, d);
    // SIGKILL cannot be caught, so no destructor or undo runs and the journal stays behind as
    // after a crash.
    if (die) SetChangeHookForTest([] { raise(SIGKILL); });
    return CommitBatches({&fixed, &free}, &store) ? 0 : 3;
  };
  int status = InChild([&] { return run_batch(true); });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(dir_ + "/" + kBatchJournalName));
  EXPECT_EQ(Read().size(), 3 * kSightingSize) << "killed after its append";

  SightingRecord caller;
  caller.shape = "CALLER";
  // The save names only ufo.dat, but settling the journal first takes the batch out of fufo.dat as
  // well.
  ASSERT_TRUE(AppendSighting(path_, caller));
  EXPECT_FALSE(fs::exists(dir_ + "/" + kBatchJournalName));
  EXPECT_EQ(Read(), Record("OLD") + PackSighting(caller));
  EXPECT_EQ(Read("fufo.dat"), "old\r\n");

  ASSERT_EQ(run_batch(false), 0);
  // run_batch returns 0 both for a commit and for a batch already stored, so the file contents
  // below are what show that it landed once.
  ASSERT_EQ(run_batch(false), 0) << "a second run finds the batch in the store";
  EXPECT_EQ(Read(), Record("OLD") + PackSighting(caller) + Record("BATCH1") + Record("BATCH2"));
  EXPECT_EQ(Read("fufo.dat"), "old\r\nbatch\r\n");
}

TEST_F(AppendBatchTest, AFreeFormSaveSettlesAStoppedBatchInLockOrder) {
  Write("ufo.dat", Record("OLD"));
  Write("fufo.dat", "old\r\n");
  int status = InChild([&] {
    AppendBatch fixed = SightingBatch(path_), free(dir_ + "/fufo.dat");
    if (!fixed.Add(Record("BATCH")) || !free.Add("batch\r\n")) return 2;
    SetChangeHookForTest([] { raise(SIGKILL); });
    return CommitBatches({&fixed, &free}) ? 0 : 3;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  // The caller passes only fufo.dat, yet the stopped batch had also changed ufo.dat, which must be
  // restored in the same call.
  ASSERT_TRUE(AppendFreeForm(dir_ + "/fufo.dat", {"caller"}));
  EXPECT_EQ(Read("fufo.dat"), "old\r\ncaller\r\n");
  EXPECT_EQ(Read(), Record("OLD"));
}

TEST_F(AppendBatchTest, ADeleteMovesTheLaterRecordsDownInPlace) {
  struct Case {
    const char* what;
    std::string before;
    int64_t n;
    std::string after;
  };
  const std::string a = Record("A"), b = Record("B"), c = Record("C");
  // A tail of 150 bytes counts as record 2 and is removed whole. A number past the last record
  // succeeds and changes nothing.
  const Case cases[] = {
      {"first", a + b + c, 1, b + c},
      {"middle", a + b + c, 2, a + c},
      {"last", a + b + c, 3, a + b},
      {"a torn last record that counts", a + b.substr(0, 150), 2, a},
      {"outside the file", a + b, 3, a + b},
  };
  for (const Case& k : cases) {
    Write("ufo.dat", k.before);
    // The mode is set outright because the one a new file gets depends on the umask.
    chmod(path_.c_str(), 0664);
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    ASSERT_TRUE(DeleteSighting(path_, k.n)) << k.what;
    EXPECT_EQ(Read(), k.after) << k.what;
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << k.what << ": the same file, not a copy";
    EXPECT_EQ(after.st_mode, before.st_mode) << k.what;
  }
  // A delete stopped after its journal is finished by the next save.
  Write("ufo.dat", a + b + c);
  // Unlike a stopped append, which is undone, a stopped delete is carried forward: A is gone and D
  // follows C.
  int status = InChild([&] {
    SetChangeHookForTest([] { raise(SIGKILL); });
    return DeleteSighting(path_, 1) ? 0 : 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  SightingRecord d;
  d.shape = "D";
  ASSERT_TRUE(AppendSighting(path_, d));
  EXPECT_EQ(Read(), b + c + PackSighting(d));
}

TEST_F(AppendBatchTest, ADamagedJournalIsNeverSettled) {
  JournalEntry cut;
  cut.name = "ufo.dat";
  cut.length = 207;
  cut.batch = 414;
  JournalEntry put;
  put.kind = JournalEntry::Kind::kPut;
  put.name = "ufo.dat";
  put.offset = 0;
  put.bytes = 4;
  put.length = 4;
  // The four payload bytes follow the header and match put.bytes, so the payload is expected at
  // the total size less 4.
  const std::string good = EncodeJournalHeader({cut, put}) + "DATA";
  auto decoded = DecodeJournal(good, static_cast<int64_t>(good.size()));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].length, 207);
  EXPECT_EQ((*decoded)[1].payloadAt, static_cast<int64_t>(good.size()) - 4);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string edited = good;
  // 207 becomes 307: still a number, with the journal's size unchanged, so neither the layout nor
  // the size gives the damage away.
  edited[edited.find("207")] = '3';
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"a length edited", edited},
      {"its payload short", good.substr(0, good.size() - 1)},
      {"empty", ""},
  };
  for (const Case& k : cases)
    EXPECT_FALSE(DecodeJournal(k.bytes, static_cast<int64_t>(k.bytes.size()))) << k.what;
  // A change finds the damaged journal, stops, and leaves the files alone.
  Write("ufo.dat", Record("A"));
  Write(kBatchJournalName, edited);
  AppendBatch batch = SightingBatch(path_);
  ASSERT_TRUE(batch.Add(Record("B")));
  EXPECT_FALSE(batch.Commit());
  EXPECT_EQ(Read(), Record("A"));
}

TEST_F(AppendBatchTest, AppendsFromOtherWritersDuringCommitsAreNeverLost) {
  Write("ufo.dat", "");
  constexpr int kAppends = 300, kBatches = 30, kPerBatch = 20;
  std::thread writer([&] {
    for (int i = 0; i < kAppends; ++i) {
      SightingRecord r;
      r.shape = "SINGLE";
      // In this thread a failed ASSERT only ends the lambda; the count of singles below would then
      // fall short too.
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
  // Whole records alone are expected, 300 + 30 * 20 = 900 in all; a remainder would mean a torn or
  // overlapping write.
  ASSERT_EQ(dat.size() % kSightingSize, 0u);
  int singles = 0, batched = 0;
  for (size_t at = 0; at < dat.size(); at += kSightingSize) {
    // The shape fills the first six bytes here: "SINGLE" exactly, "BATCH" with one blank of
    // padding.
    std::string shape = dat.substr(at, 6);
    singles += shape == "SINGLE";
    batched += shape == "BATCH ";
  }
  EXPECT_EQ(singles, kAppends);
  EXPECT_EQ(batched, kBatches * kPerBatch);
}

}  // namespace
}  // namespace kx
