// The relay figures: kxrelay's tosses against unzip + cat >> + sync.
#include <filesystem>

#include "bench/bench_data.h"
#include "bench/bench_suite.h"
#include "bench/toss_growth.h"
#include "common/sighting.h"

namespace kx {

namespace fs = std::filesystem;

bool WriteRelayBundle(const std::string& dir, const std::string& name, int64_t records) {
  return WriteFile(dir + "/SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n") && WriteSightings(dir + "/UFO.TMP", records) &&
         RunProgram({"zip", "-q", name, "SEENBY.DAT", "UFO.TMP"}, dir) == 0;
}

void Suite::Relay() {
  const std::string name = "kxrelay, " + Count(size.packet) + "-record bundle";
  const std::string peer = "unzip + cat >> ufo.dat + sync";
  if (!Built("kxrelay")) {
    rows.push_back({name, peer});
    rows.back().kind = Row::kNote, rows.back().note = "not built";
    return;
  }
  Progress("making the relay bundle");
  const std::string work = Dir("relay"), data = Dir("relay/data"), q = ShellQuote(work);
  Dir("relay/in");
  Dir("relay/net");
  Dir("relay/peer");
  // node.dat names only the sender, so nothing is sent on.
  if (!WriteMailConfig(data, work + "/net", work + "/in") || !WriteRelayBundle(work, "03140700.UFO", size.packet)) {
    Error("cannot write the relay board in " + work);
    return;
  }
  Progress("kxrelay against unzip + cat (hyperfine)");
  // Each run starts with nothing waiting to be written: kxrelay flushes the
  // database it replaces, and that flush must not take in the data the
  // figures before it (or the preparation) left in the page cache.
  // Each run must toss the bundle's records and take the bundle.
  auto tossed_onto = [&](int64_t base) {
    return SizeIs(data + "/ufo.dat", (base + size.packet) * kSightingSize) + " && [ ! -e " +
           ShellQuote(work + "/in/03140700.UFO") + " ]";
  };
  const std::vector<double> t = Time(
      {{"cd " + q + "/data && " + ShellQuote(Bin("kxrelay")),
        "cd " + q + " && rm -rf data/.kxrelay data/ufo.dat data/kxstore.dat net/* && cp 03140700.UFO in/ && sync",
        tossed_onto(0)},
       {"cd " + q + "/peer && unzip -q -o ../03140700.UFO && cat UFO.TMP >> ufo.dat && sync",
        "cd " + q + " && rm -rf peer/* && sync", SizeIs(work + "/peer/ufo.dat", size.packet * kSightingSize)}},
      false);
  std::error_code ec;
  rows.push_back({name, peer, t[0], t[1]});
  rows.back().target = 1.5;
  // The toss costs what it adds: 100 records onto each size of ufo.dat.
  Progress("kxrelay toss of 100 records onto growing databases (hyperfine)");
  std::string why;
  const std::vector<TossGrowthFigure> growth =
      MeasureTossGrowth(Dir("toss"), Bin("kxrelay"), size.toss_onto, 100, size.runs, why);
  if (growth.empty()) Error(why);
  for (const TossGrowthFigure& g : growth) {
    rows.push_back({"kxrelay toss, 100 records onto " + Count(g.databaseRecords) + " records", "unzip + cat >> + sync",
                    g.ours, g.peer});
    rows.back().target = 2.0;
  }
  if (growth.size() >= 2) {
    rows.push_back({"the same toss onto " + Count(growth.back().databaseRecords) + " records",
                    "onto " + Count(growth.front().databaseRecords), growth.back().ours, growth.front().ours});
    rows.back().target = 1.5;
  }
  double on_base = -1;  // the toss onto the smaller database
  for (const int64_t base : {size.toss_base, size.toss_big / static_cast<int64_t>(kSightingSize)}) {
    Progress("kxrelay against unzip + cat >> + sync onto " + Count(base) + " records (hyperfine)");
    if (!WriteSightings(data + "/ufo.dat", base)) {
      Error("cannot write the relay database in " + data);
      return;
    }
    // Both sides toss onto the same database, cut back to its starting size
    // before each run, and kxrelay with a store that has not seen the bundle
    // (the run before stored its records' digests); the flush of what the run
    // before wrote is not timed.
    const std::string cut = "truncate -s " + std::to_string(base * kSightingSize) + " data/ufo.dat";
    const std::vector<double> onto_t = Time(
        {{"cd " + q + "/data && " + ShellQuote(Bin("kxrelay")),
          "cd " + q + " && rm -rf data/.kxrelay data/kxstore.dat net/* && " + cut + " && cp 03140700.UFO in/ && sync",
          tossed_onto(base)},
         {"cd " + q + "/peer && unzip -q -o ../03140700.UFO && cat UFO.TMP >> ../data/ufo.dat && sync",
          "cd " + q + " && rm -rf peer/* && " + cut + " && sync",
          SizeIs(data + "/ufo.dat", (base + size.packet) * kSightingSize)}},
        false);
    const std::string onto = base == size.toss_base ? " onto " + Count(base) + " records"
                                                    : " onto a " + Kib(static_cast<double>(size.toss_big) / 1024) +
                                                          " ufo.dat";
    rows.push_back({name + onto, peer, onto_t[0], onto_t[1]});
    rows.back().target = 2.0;
    if (base != size.toss_base)
      rows.push_back({"  flat in the database size", "the same onto " + Count(size.toss_base) + " records", onto_t[0],
                      on_base, Row::kRatio, kFlat});
    on_base = onto_t[0];
  }
  fs::remove(data + "/ufo.dat", ec);
}

}  // namespace kx
