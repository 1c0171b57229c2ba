/*
 * Tests AppliedStore against a real kxstore.dat in a temporary directory of its own for every
 * test. A second store made over the same directory stands for the next run of the program:
 * entries go in through Add or AddNew, reach the file in Commit, and must be found again by a
 * later store after Load. The clock is a member of the fixture, so a test ages entries by moving
 * it forward. Where the file's form matters, the tests count entries from its size or write its
 * bytes themselves.
 */
#include "common/applied_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <cstring>

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 86400;

// Each test begins without a kxstore.dat, so its first Load is also the check that a missing file
// makes an empty store. The clock starts at day 1000 and moves only when a test adds to it, so
// ages are exact.
class AppliedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to the literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/kx_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reads the file anew at each call, so it shows what has reached the disk and not what a store
  // holds in memory. A missing file gives an empty string.
  std::string Bytes() const {
    std::ifstream in(dir_ + "/kxstore.dat", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Opening the stream truncates the file, so `b` replaces all that was there. The stream is a
  // temporary and closes at the end of the statement, so a Load on the next line sees every byte.
  void SetBytes(const std::string& b) const { std::ofstream(dir_ + "/kxstore.dat", std::ios::binary) << b; }
  // The clock reads now_ when it is called, not when the store is made: a later step of now_
  // reaches stores that already exist. A store must not outlive the fixture its clock points to.
  AppliedStore Store() { return AppliedStore(dir_, [this] { return now_; }); }

  std::string dir_;
  std::time_t now_ = 1000 * kDay;
};

TEST_F(AppliedStoreTest, EntriesKeepTheirKindAndValueAcrossRuns) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load()) << a.error();
  const Digest d = Sha256Of("a query");
  a.Add(AppliedKind::kAnsweredQuery, d, 3);
  // The same kind and digest again with another value: the later Add has to win, before the commit
  // and after a reload.
  a.Add(AppliedKind::kAnsweredQuery, d, 7);
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("a batch"));
  EXPECT_TRUE(a.Contains(AppliedKind::kRelayedBatch, Sha256Of("a batch"))) << "seen before the commit";
  ASSERT_TRUE(a.Commit()) << a.error();
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load()) << b.error();
  EXPECT_EQ(b.Value(AppliedKind::kAnsweredQuery, d), std::optional<uint64_t>(7)) << "the latest value";
  EXPECT_TRUE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("a batch")));
  EXPECT_FALSE(b.Contains(AppliedKind::kHarvestedPacket, Sha256Of("a batch"))) << "kinds are apart";
  // Three entries for two digests: the second Add of `d` is appended as an entry of its own, so a
  // reader has to let the later one count.
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + 3 * AppliedStore::kEntryBytes);
}

// Committed entries leave the set of added ones for the sorted array: each
// commit's are found by this run and the next, with their values, among
// entries read before and added after.
TEST_F(AppliedStoreTest, EntriesOfManyCommitsAreAllFound) {
  {
    // The block ends this store before the next one loads, as the end of a run would.
    AppliedStore before = Store();
    ASSERT_TRUE(before.Load());
    before.Add(AppliedKind::kRecord, Sha256Of("read 0"));
    before.Add(AppliedKind::kAnsweredQuery, Sha256Of("query"), 2);
    ASSERT_TRUE(before.Commit()) << before.error();
  }
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  for (int group = 0; group < 5; ++group) {
    // Group 2 adds the numbers 2000 to 2999, and so on, so the five commits together hold 0 to
    // 4999 without a gap and one loop can check them all.
    for (int i = 0; i < 1000; ++i) a.Add(AppliedKind::kHarvestedMessage, Sha256Of(std::to_string(group * 1000 + i)));
    ASSERT_TRUE(a.Commit()) << a.error();
  }
  // The file already holds the value 2 for this query. The 5 is not committed yet when it is
  // looked up below, so an added entry must go before a committed one.
  a.Add(AppliedKind::kAnsweredQuery, Sha256Of("query"), 5);
  a.Add(AppliedKind::kRecord, Sha256Of("added last"));
  for (const AppliedStore* s : {&a}) {
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(s->Contains(AppliedKind::kHarvestedMessage, Sha256Of(std::to_string(i)))) << i;
    EXPECT_FALSE(s->Contains(AppliedKind::kRecord, Sha256Of("0"))) << "another kind";
    // One past the last number added, so a lookup that takes a near neighbour in the sorted
    // entries for a match would show here.
    EXPECT_FALSE(s->Contains(AppliedKind::kHarvestedMessage, Sha256Of("5000")));
    EXPECT_TRUE(s->Contains(AppliedKind::kRecord, Sha256Of("read 0")));
    EXPECT_TRUE(s->Contains(AppliedKind::kRecord, Sha256Of("added last")));
    EXPECT_EQ(s->Value(AppliedKind::kAnsweredQuery, Sha256Of("query")), 5u);
  }
  ASSERT_TRUE(a.Commit());
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load());
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(b.Contains(AppliedKind::kHarvestedMessage, Sha256Of(std::to_string(i)))) << i;
  // The file now holds this query twice, with 2 and then 5, and a fresh Load must settle on the
  // later one.
  EXPECT_EQ(b.Value(AppliedKind::kAnsweredQuery, Sha256Of("query")), 5u);
}

// AddNew adds what Contains does not find, the first of equal digests, and
// answers for each in turn: entries read, added, committed this run, of
// another kind, and many at once (the set grows and is asked ahead).
TEST_F(AppliedStoreTest, AddNewAddsWhatIsNotHeldOnce) {
  {
    AppliedStore before = Store();
    ASSERT_TRUE(before.Load());
    before.Add(AppliedKind::kRecord, Sha256Of("read"));
    ASSERT_TRUE(before.Commit()) << before.error();
  }
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  a.Add(AppliedKind::kRecord, Sha256Of("committed"));
  ASSERT_TRUE(a.Commit()) << a.error();
  a.Add(AppliedKind::kRecord, Sha256Of("added"));
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("other kind"), 9);
  // All are asked as kRecord. "new" is fresh at index 3 and, having been added by that, no longer
  // fresh at index 4. "other kind" is held as kRelayedBatch only, so as a kRecord it is fresh.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"read", false}, {"committed", false}, {"added", false}, {"new", true},
      {"new", false},  {"other kind", true}, {"next", true},   {"read", false},
  };
  std::vector<Digest> ds;
  for (const auto& [text, fresh] : cases) ds.push_back(Sha256Of(text));
  const std::vector<bool> got = a.AddNew(AppliedKind::kRecord, ds);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << i << " " << cases[i].first;
  EXPECT_EQ(a.Value(AppliedKind::kRelayedBatch, Sha256Of("other kind")), std::optional<uint64_t>(9));
  // AddNew stores its entries with the value 0, and the entry of the other kind above keeps its 9.
  EXPECT_EQ(a.Value(AppliedKind::kRecord, Sha256Of("other kind")), std::optional<uint64_t>(0));
  EXPECT_TRUE(a.AddNew(AppliedKind::kRecord, {}).empty());

  // Many, every third one twice, against a plain set.
  std::vector<Digest> many;
  // Index 2 repeats the text of index 1, index 5 that of index 4, and so on: 30000 digests, 20000
  // of them different.
  for (int i = 0; i < 30000; ++i) many.push_back(Sha256Of("many " + std::to_string(i % 3 == 2 ? i - 1 : i)));
  const std::vector<bool> fresh = a.AddNew(AppliedKind::kRecord, many);
  std::set<Digest> seen;
  // insert gives true in `second` only for the first of equal digests, which is the very answer
  // AddNew owes for each position.
  for (size_t i = 0; i < many.size(); ++i) ASSERT_EQ(fresh[i], seen.insert(many[i]).second) << i;
  ASSERT_TRUE(a.Commit()) << a.error();
  // The 4 are "read", "committed", "added" and the kRelayedBatch entry. The 3 are what the first
  // AddNew found fresh: "new", "other kind" and "next". With the 20000 different digests the file
  // holds 20007 entries, so no duplicate was written.
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + (4 + 3 + seen.size()) * AppliedStore::kEntryBytes);
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load());
  for (const Digest& d : many) ASSERT_TRUE(b.Contains(AppliedKind::kRecord, d));
  EXPECT_TRUE(b.Contains(AppliedKind::kRecord, Sha256Of("next")));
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
  // One changed byte at the very start is enough to make the file a stranger's, though its length
  // and entries still fit.
  std::string foreign = whole;
  foreign[0] = 'X';
  // An empty file counts as a new store, while one with a partial or unknown header is refused.
  // Ten bytes off the end damage only "two"; "one" before it is still whole, so that file loads.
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
    // Also asked after a Load that failed: such a store must answer that it holds nothing.
    EXPECT_EQ(s.Contains(AppliedKind::kRelayedBatch, Sha256Of("two")), c.has_two) << c.what;
    if (!c.loads) continue;
    // The next commit cuts a torn entry off before it appends.
    s.Add(AppliedKind::kRelayedBatch, Sha256Of("three"));
    ASSERT_TRUE(s.Commit()) << c.what << ": " << s.error();
    // Without that cut, "three" would start in the middle of an entry, and the length past the
    // header would be no multiple of kEntryBytes.
    EXPECT_EQ((Bytes().size() - AppliedStore::kHeaderBytes) % AppliedStore::kEntryBytes, 0u) << c.what;
  }
}

// A digest made from a number, cheaper than hashing for many entries.
Digest Numbered(size_t n) {
  Digest d{};
  // Low byte first: 258 becomes 2, 1 and six zeros. The whole number is kept, so different numbers
  // never share a digest.
  for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
  d[8] = 0x5A;
  return d;
}

TEST_F(AppliedStoreTest, OldEntriesGoAfterNinetyDaysAndTheOldestBeyondTheCapOnceAMonthOld) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  a.Add(AppliedKind::kRelayedBatch, Sha256Of("old"));
  ASSERT_TRUE(a.Commit());
  // "old" dates from day 1000 and "recent" from day 1089. After the next step "new" is added on
  // day 1091, when "recent" is only 2 days old.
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

  // One run adds more than the cap: all of it stays, and so does the rest,
  // for none of it is a month old.
  const size_t n = AppliedStore::kMaxEntries;
  for (size_t i = 0; i < n; ++i) b.Add(AppliedKind::kRecord, Numbered(i));
  ASSERT_TRUE(b.Commit());
  // The 2 are "recent" and "new". The size also shows that "old" has left the file itself and is
  // not merely passed over when read.
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + (n + 2) * AppliedStore::kEntryBytes);
  AppliedStore c = Store();
  ASSERT_TRUE(c.Load());
  EXPECT_TRUE(c.Contains(AppliedKind::kRelayedBatch, Sha256Of("recent")));
  EXPECT_TRUE(c.Contains(AppliedKind::kRecord, Numbered(0)));
  EXPECT_TRUE(c.Contains(AppliedKind::kRecord, Numbered(n - 1)));
  EXPECT_FALSE(c.Contains(AppliedKind::kHarvestedMessage, Numbered(0))) << "kinds are apart";

  // A month on, the oldest go down to the cap.
  now_ += AppliedStore::kKeepDays * kDay + 1;
  c.Add(AppliedKind::kRecord, Sha256Of("one more"));
  ASSERT_TRUE(c.Commit());
  // There were n + 2 entries and one more is added, so three must go to get back to n: "recent",
  // "new" and then Numbered(0).
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + n * AppliedStore::kEntryBytes);
  AppliedStore d = Store();
  ASSERT_TRUE(d.Load());
  EXPECT_FALSE(d.Contains(AppliedKind::kRelayedBatch, Sha256Of("recent"))) << "the oldest go first";
  EXPECT_FALSE(d.Contains(AppliedKind::kRelayedBatch, Sha256Of("new")));
  EXPECT_FALSE(d.Contains(AppliedKind::kRecord, Numbered(0)));
  // Numbered(0) and Numbered(1) were added at the same time. Among equals the one added first
  // goes, and no more go than the cap asks for.
  EXPECT_TRUE(d.Contains(AppliedKind::kRecord, Numbered(1)));
  EXPECT_TRUE(d.Contains(AppliedKind::kRecord, Sha256Of("one more")));
}

// The earlier form, as a board that upgrades has it.
std::string OldStore(const std::vector<std::tuple<Digest, uint8_t, uint64_t, uint64_t>>& entries) {
  // The length is given because the text holds zero bytes, at which a plain C string would end: 8
  // letters and 8 zeros make the 16 bytes.
  std::string b("KXSTORE1\0\0\0\0\0\0\0\0", 16);
  for (const auto& [d, kind, when, value] : entries) {
    // An entry of this form has 56 bytes: the digest at 0, the kind at 32, zeros up to 40, then
    // the time at 40 and the value at 48, both low byte first.
    std::string e(56, '\0');
    memcpy(e.data(), d.data(), 32);
    e[32] = static_cast<char>(kind);
    for (int i = 0; i < 8; ++i) e[static_cast<size_t>(40 + i)] = static_cast<char>(when >> (8 * i));
    for (int i = 0; i < 8; ++i) e[static_cast<size_t>(48 + i)] = static_cast<char>(value >> (8 * i));
    b += e;
  }
  return b;
}

TEST_F(AppliedStoreTest, AStoreOfTheEarlierFormKeepsItsEntries) {
  // A day old, so that the entries are too young to be dropped for their age.
  const uint64_t when = static_cast<uint64_t>(now_ - kDay);
  // Kinds are written as bare numbers here, since that is what the file holds: 4 must be read as
  // kAnsweredQuery and 1 as kRelayedBatch. Renumbering the kinds would break stores already on
  // disk.
  std::string old = OldStore({{Sha256Of("query"), 4, when, 9}, {Sha256Of("batch"), 1, when, 0}});
  // Four stray bytes after the last whole entry, as an append that was cut off would leave them.
  SetBytes(old + "torn");
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load()) << a.error();
  EXPECT_EQ(a.Value(AppliedKind::kAnsweredQuery, Sha256Of("query")), std::optional<uint64_t>(9));
  EXPECT_EQ(a.Value(AppliedKind::kRelayedBatch, Sha256Of("batch")), std::optional<uint64_t>(0));
  a.Add(AppliedKind::kRecord, Sha256Of("record"));
  ASSERT_TRUE(a.Commit()) << a.error();
  EXPECT_EQ(Bytes().substr(0, 8), "KXSTORE2");
  // The two old entries were rewritten in the new size along with the added one, and the torn
  // bytes are gone.
  EXPECT_EQ(Bytes().size(), AppliedStore::kHeaderBytes + 3 * AppliedStore::kEntryBytes);
  // A journal left behind would make a later run take the finished change back.
  EXPECT_FALSE(fs::exists(dir_ + "/kxbatch.jnl"));
  AppliedStore b = Store();
  ASSERT_TRUE(b.Load()) << b.error();
  EXPECT_EQ(b.Value(AppliedKind::kAnsweredQuery, Sha256Of("query")), std::optional<uint64_t>(9));
  EXPECT_TRUE(b.Contains(AppliedKind::kRelayedBatch, Sha256Of("batch")));
  EXPECT_TRUE(b.Contains(AppliedKind::kRecord, Sha256Of("record")));
}

TEST_F(AppliedStoreTest, DamagedEntriesAreReadWithoutHarm) {
  AppliedStore a = Store();
  ASSERT_TRUE(a.Load());
  for (int i = 0; i < 4; ++i) a.Add(AppliedKind::kRecord, Sha256Of("r" + std::to_string(i)));
  ASSERT_TRUE(a.Commit());
  std::string b = Bytes();
  // Every byte of the second entry set, and the third's kind unknown.
  for (size_t i = 0; i < AppliedStore::kEntryBytes; ++i) b[AppliedStore::kHeaderBytes + AppliedStore::kEntryBytes + i] = '\xFF';
  // Counting from 0, entry 2 is "r2", and its kind stands 16 bytes into the entry.
  b[AppliedStore::kHeaderBytes + 2 * AppliedStore::kEntryBytes + 16] = '\x77';
  SetBytes(b);
  AppliedStore c = Store();
  ASSERT_TRUE(c.Load()) << c.error();
  EXPECT_TRUE(c.Contains(AppliedKind::kRecord, Sha256Of("r0")));
  EXPECT_FALSE(c.Contains(AppliedKind::kRecord, Sha256Of("r1")));
  EXPECT_FALSE(c.Contains(AppliedKind::kRecord, Sha256Of("r2")));
  // Entries have a fixed size, so the damage before "r3" does not move the place where it is read.
  EXPECT_TRUE(c.Contains(AppliedKind::kRecord, Sha256Of("r3")));
  c.Add(AppliedKind::kRecord, Sha256Of("r4"));
  ASSERT_TRUE(c.Commit()) << c.error();
  EXPECT_EQ(Bytes().size(), b.size() + AppliedStore::kEntryBytes) << "an unknown kind is kept as it is";
}

}  // namespace
}  // namespace kx
