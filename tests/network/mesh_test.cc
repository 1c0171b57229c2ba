// Four boards, 2:1/1 to 2:1/4, each listing the three others: a full mesh.
// Each board's caller saves a sighting with PHASE1, then every board runs
// six rounds of its mail event (crashmail TOSS, kxrelay, kxsent around
// crashmail SCAN, binkd -p). A batch a board already holds is neither tossed
// nor sent on, so the bundles die out instead of circling for ever.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "common/text.h"
#include "tests/network/ftn_network.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

constexpr int kBoards = 4;
constexpr int kRounds = 6;

// The shapes of a database's records, in order.
std::vector<std::string> Shapes(const TempDir& data) {
  std::vector<std::string> out;
  ForEachSighting(data.File("ufo.dat"), [&](int64_t, std::string_view bytes) {
    out.push_back(TrimRight(UnpackSighting(bytes).shape));
    return true;
  });
  return out;
}

TEST(MeshTest, FourBoardsInAFullMeshHoldEveryRecordExactlyOnce) {
  for (const char* p : {"binkd", "crashmail", "zip", "unzip"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built yet";
  std::vector<std::unique_ptr<FtnBoard>> boards;
  std::vector<const FtnBoard*> all;
  for (int n = 1; n <= kBoards; ++n) {
    boards.push_back(std::make_unique<FtnBoard>(n, "Board " + std::to_string(n)));
    all.push_back(boards.back().get());
  }
  for (auto& b : boards) {
    std::vector<const FtnBoard*> others;
    for (const FtnBoard* o : all)
      if (o != b.get()) others.push_back(o);
    ASSERT_TRUE(b->Configure(all, others));
    std::string why;
    ASSERT_TRUE(b->StartMailer(&why)) << b->Address() << ": " << why;
  }
  std::vector<std::string> expected;
  for (auto& b : boards) {
    std::vector<std::string> typed = kTyped;
    typed[0] = "Seen from board " + std::to_string(b->node());
    expected.push_back(Upper(typed[0]));
    EnterSighting(b->data(), {"PHASE1"}, typed);
    if (HasFatalFailure()) return;
  }
  std::sort(expected.begin(), expected.end());

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (auto& b : boards) {
      std::string out;
      EXPECT_EQ(b->Toss(&out), 0) << b->Address() << "\n" << out;
      EXPECT_EQ(b->Program("kxrelay", {}, &out), 0) << b->Address() << "\n" << out;
      EXPECT_EQ(b->Scan(&out), 0) << b->Address() << "\n" << out;
      EXPECT_EQ(b->Poll(&out), 0) << b->Address() << "\n" << out;
    }
  }
  for (auto& b : boards) {
    SCOPED_TRACE(b->Address());
    std::vector<std::string> shapes = Shapes(b->data());
    std::sort(shapes.begin(), shapes.end());
    EXPECT_EQ(shapes, expected) << "every record exactly once";
    EXPECT_TRUE(b->MailNames("inbound", "*.UFO").empty()) << "a bundle still in transit";
    EXPECT_TRUE(b->DataNames("*.UFO").empty()) << "a bundle still waiting for the mailer";
    std::string waiting;
    // binkd's *.try files record the last session with each board; they are no mail.
    for (const std::string& n : b->MailNames("outbound", "*"))
      if (n.size() < 4 || n.substr(n.size() - 4) != ".try") waiting += " " + n;
    EXPECT_TRUE(waiting.empty()) << "mail still waiting to go:" << waiting;
  }
}

}  // namespace
}  // namespace kx
