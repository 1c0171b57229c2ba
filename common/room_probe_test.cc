/*
 * Asks RoomProblem about a real temporary directory, with sizes either tiny or beyond any disk, so
 * that the answers hardly depend on the machine.
 */
#include "common/room_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace kx {
namespace {

TEST(RoomProblemTest, TellsRoomFromNone) {
  std::string t = (std::filesystem::temp_directory_path() / "room.XXXXXX").string();
  ASSERT_NE(mkdtemp(t.data()), nullptr);
  struct Case {
    const char* name;
    // packed caps the other two at 100 times itself: 1024 lets 2^62 count as 102400 only, while
    // 2^56 lifts the cap above 2^62.
    uint64_t packed, largest, total;
    bool room;
  } cases[] = {
      {"a single block", 0, 0, 0, true},
      {"a small bundle", 1024, 4096, 8192, true},
      {"a file larger than any disk", uint64_t{1} << 56, uint64_t{1} << 62, uint64_t{1} << 62, false},
      {"small files adding up to more than any disk", uint64_t{1} << 56, 4096, uint64_t{1} << 62, false},
      {"sizes a small archive cannot hold", 1024, uint64_t{1} << 62, uint64_t{1} << 62, true},
  };
  for (const auto& c : cases) {
    std::string why = RoomProblem(t, c.packed, c.largest, c.total);
    EXPECT_EQ(why.empty(), c.room) << c.name << ": " << why;
  }
  EXPECT_TRUE(std::filesystem::is_empty(t)) << "the probe is removed";
  EXPECT_FALSE(RoomProblem(t + "/missing", 0, 0, 0).empty());
  std::filesystem::remove_all(t);
}

}  // namespace
}  // namespace kx
