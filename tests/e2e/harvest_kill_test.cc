// kxharvest killed at every system call of a run that can change a file (the
// strace tool delivers SIGKILL as the Nth call of a kind begins), then run
// again. Whatever the kill left, a record whose identity the applied store
// holds is in the database (a record passed by as held must be there), and
// after the second run each record is there once and the packet is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/applied_store.h"
#include "common/export.h"
#include "common/process.h"
#include "common/record_identity.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/call_kill.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(HarvestKillTest,
     ARecordWhoseIdentityIsStoredIsInTheDatabaseWhereverTheRunIsKilled) {
  if (!Installed("strace"))
    GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_TRUE(
      dir.Write("data/echo.cfg",
                "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                    dir.File("in") + "\r\nMSG\r\n"));
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("scratch"));
  // Three fixed records and two free-form ones, a message each, in one loose
  // packet.
  std::vector<fixture::Message> messages;
  std::string records;
  std::vector<Digest> fixed_ids, free_ids;
  for (const char *shape : {"FIRST", "SECOND", "THIRD"}) {
    SightingRecord r = fixture::SampleSighting();
    r.shape = FitField(shape, 25);
    records += PackSighting(r);
    const std::vector<std::string> lines = FixExportLines(r);
    fixed_ids.push_back(FixExportIdentity(lines));
    messages.push_back(
        {"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(lines)});
  }
  for (const char *text : {"A LIGHT OVER THE LAKE", "THREE LIGHTS IN A ROW"}) {
    const std::vector<std::string> lines = FreExportLines(
        "Ann Caller", "01-20-1992", "02:03:00", "Test Board", {text});
    free_ids.push_back(FreExportIdentity(lines));
    messages.push_back(
        {"KESTRIX", "KESTRIX", "FREE", fixture::EchoBody(lines)});
  }
  const std::string packet = fixture::PacketBytes(messages);
  const std::string kxharvest = Binary("kxharvest");
  auto reset = [&] {
    for (const auto &e : fs::directory_iterator(dir.File("data")))
      if (e.path().filename() != "echo.cfg")
        fs::remove_all(e.path());
    fs::remove_all(dir.File("scratch"));
    fs::create_directories(dir.File("scratch"));
    dir.Write("data/0000ABCD.PKT", packet);
  };
  const std::vector<std::string> harvest = {
      "env", "ASAN_OPTIONS=detect_leaks=0", "TMPDIR=" + dir.File("scratch"),
      kxharvest, "echo.cfg"};
  // The identities of the records in the databases.
  auto held = [&] {
    std::set<Digest> ids;
    for (const Digest &d : FixedRecordIdentities(dir.Read("data/ufo.dat")))
      ids.insert(d);
    for (const FreeFormSpan &s : FreeFormSpans(dir.Read("data/fufo.dat")))
      ids.insert(s.identity);
    return ids;
  };

  reset();
  const std::map<std::string, int> counts =
      CountFileCalls(harvest, dir.File("data"), dir.File("trace"));
  ASSERT_EQ(dir.Read("data/ufo.dat"), records) << "the untouched run";
  ASSERT_GT(counts.count("fdatasync"), 0u) << dir.Read("trace");
  const int kills =
      KillAtEveryCall(counts, harvest, dir.File("data"), reset, [&] {
        {
          // Read as the next run reads it: a change the kill stopped is settled
          // first.
          AppliedStore store(dir.File("data"));
          ASSERT_TRUE(store.Load()) << store.error();
          const std::set<Digest> there = held();
          for (const std::vector<Digest> *ids : {&fixed_ids, &free_ids})
            for (size_t i = 0; i < ids->size(); ++i)
              if (store.Contains(AppliedKind::kRecord, (*ids)[i])) {
                EXPECT_TRUE(there.count((*ids)[i]))
                    << "record " << i
                    << " of its kind is held in the store only";
              }
        }
        ASSERT_EQ(RunQuiet(harvest, dir.File("data")).code, 0);
        EXPECT_EQ(dir.Read("data/ufo.dat"), records);
        EXPECT_EQ(FreeFormSpans(dir.Read("data/fufo.dat")).size(),
                  free_ids.size())
            << dir.Read("data/fufo.dat");
        EXPECT_EQ(held().size(), fixed_ids.size() + free_ids.size());
        EXPECT_FALSE(fs::exists(dir.File("data/0000ABCD.PKT")))
            << "the packet is deleted once its records are in";
      });
  EXPECT_GT(kills, 20) << "the runs were killed";
}

} // namespace
} // namespace kx
