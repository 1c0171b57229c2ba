#include "common/applied_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 86400;

class AppliedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Bytes() const {
    std::ifstream in(dir_ + "/kxstore.dat", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void SetBytes(const std::string& b) const { std::ofstream(dir_ + "/kxstore.dat", std::ios::binary) << b; }
  AppliedStore Store() { return AppliedStore(dir_, [this] { return now_; }); }

  std::string dir_;
  std::time_t now_ = 1000 * kDay;
};

TEST_F(AppliedStoreTest, EntriesKeepTheirKindAndValueAcrossRuns) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load()) << a.error();
  const Digest d = Sha256Of("a query");
  a.Add(AppliedKind::kAnsweredQuery, d, 3);
  a.Add(AppliedKind::kAnsweredQuery, d, 7);
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("a batch"));
  EXPECT_TRUE(a.Contains(AppliedKind::kRelayedBatch, Sha256Of("a batch"))) << "seen before the commit";
  ASSERT_TRUE(a.Commit()) << a.error();
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load()) << b.error();
  EXPECT_EQ(b.Value(AppliedKind::kAnsweredQuery, d), std::optional<uint64_t>(7)) << "the latest value";
  EXPECT_TRUE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("a batch")));
  EXPECT_FALSE(b.Contains(AppliedKind::kHarvestedPacket, Sha256Of("a batch"))) << "kinds are apart";
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + 3 * AppliedStore::kEntryBytes);
}

TEST_F(AppliedStoreTest, ATornOrForeignFileIsReadSafely) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("one"));
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("two"));
  ASSERT_TRUE(a.Commit());
  const std::string whole = Bytes();
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
    bool has_two;
  };
  std::string foreign = whole;
  foreign[0] = 'X';
  const Case cases[] = {
      {"empty", "", true, false},
      {"a torn last entry", whole.substr(0, whole.size() - 10), true, false},
      {"whole", whole, true, true},
      {"a header cut short", whole.substr(0, 5), false, false},
      {"another file's first bytes", foreign, false, false},
  };
  for (const Case& c : cases) {
    SetBytes(c.bytes);
    AppliedStore s = Store();
    EXPECT_EQ(s.Load(), c.loads) << c.what;
    EXPECT_EQ(s.Contains(AppliedKind::kRelayedBatch, Sha256Of("two")), c.has_two) << c.what;
    if (!c.loads) continue;
    // The next commit cuts a torn entry off before it appends.
    s.Add(AppliedKind::kRelayedBatch, Sha256Of("three"));
    ASSERT_TRUE(s.Commit()) << c.what << ": " << s.error();
    EXPECT_EQ((Bytes().size() - AppliedStore::kHeaderBytes) % AppliedStore::kEntryBytes, 0u) << c.what;
  }
}

TEST_F(AppliedStoreTest, OldEntriesGoAfterNinetyDaysAndTheOldestBeyondTheCap) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("old"));
  ASSERT_TRUE(a.Commit());
  now_ += 89 * kDay;
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("recent"));
  ASSERT_TRUE(a.Commit());
  now_ += 2 * kDay;  // "old" is now 91 days old
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("new"));
  ASSERT_TRUE(a.Commit());
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load());
  EXPECT_FALSE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("old")));
  EXPECT_TRUE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("recent")));
  EXPECT_TRUE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("new")));

  for (size_t i = 0; i < AppliedStore::kMaxEntries; ++i)
    b.Add(AppliedKind::kHarvestedMessage, Sha256Of("message " + std::to_string(i)));
  ASSERT_TRUE(b.Commit());
  b.Add(AppliedKind::kHarvestedMessage, Sha256Of("one more"));
  ASSERT_TRUE(b.Commit());
  AppliedStore c = Store();
  ASSERT_TRUE(c.Load());
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + AppliedStore::kMaxEntries * AppliedStore::kEntryBytes);
  EXPECT_FALSE(c.Contains(AppliedKind::kRelayedBatch, Sha256Of("recent"))) << "the oldest go first";
  EXPECT_FALSE(c.Contains(AppliedKind::kHarvestedMessage, Sha256Of("message 0")));
  EXPECT_TRUE(c.Contains(AppliedKind::kHarvestedMessage, Sha256Of("message 1")));
  EXPECT_TRUE(c.Contains(AppliedKind::kHarvestedMessage, Sha256Of("one more")));
}

}  // namespace
}  // namespace kx
