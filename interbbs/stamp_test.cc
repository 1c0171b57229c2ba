/*
 * Checks the clock patterns and the numbering of alternatives on plain strings, then the free-name
 * logic on real directories. The file tests put a FreeNames snapshot beside files that exist
 * already or arrive later, and read the contents back to show that nothing was replaced.
 */
#include "interbbs/stamp.h"

#include <gtest/gtest.h>

#include "interbbs/test_dir.h"

namespace kx {
namespace {

TEST(StampNameTest, ReplyPatterns) {
  // The order is month, day, hour, minute, second; the minute, 15, appears in neither name.
  StampTime t{3, 14, 10, 15, 7};
  EXPECT_EQ(StampNameR1(t), "07140710.UEP");
  EXPECT_EQ(StampNameR2(t), "03141007.UEP");
}

TEST(AlternativeNameTest, SameExtensionAndAtMostEightCharacters) {
  struct Case {
    const char* wanted;
    unsigned k;
    const char* expected;
  } cases[] = {
      {"07140710.UEP", 1, "07140711.UEP"},
      {"07140710.UEP", 95, "07140805.UEP"},
      {"99999999.UEP", 1, "00000000.UEP"},
      {"reply.uep", 1, "reply1.uep"},
      {"reply.uep", 35, "replyZ.uep"},
      {"reply.uep", 36, "reply10.uep"},
      {"LONGNAMEHERE.UEP", 2, "LONGNAM2.UEP"},
      {"03140715.UQU", 1, "03140716.UQU"},
      {"short.BAD", 1, "short1.BAD"},
  };
  // Adding 95 to 07140710 carries into the higher digits and gives 07140805. For "reply", 35 is
  // the last single base 36 digit, Z, and 36 becomes "10".
  for (const Case& c : cases) EXPECT_EQ(AlternativeName(c.wanted, c.k), c.expected) << c.wanted << " " << c.k;
}

TEST(FreeNamesTest, ATakenNameInAnyCaseGivesWay) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("07140710.uep", "old"));
  FreeNames names(dir.path());
  EXPECT_EQ(names.Take("07140710.UEP"), "07140711.UEP");
  // Nothing was created after the first Take; the name it returned counts as taken all the same.
  EXPECT_EQ(names.Take("07140710.UEP"), "07140712.UEP");
  EXPECT_EQ(names.Take("03141007.UEP"), "03141007.UEP");
}

TEST(CreateFreeFileTest, NeverReplacesAFile) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("07140710.UEP", "old"));
  FreeNames names(dir.path());
  // Written after the snapshot, so names still thinks 07140711.UEP is free. The exclusive create
  // fails on it and the next name, 07140712.UEP, is used.
  ASSERT_TRUE(dir.Write("07140711.UEP", "arrived after the scan"));
  EXPECT_EQ(CreateFreeFile(dir.path(), "07140710.UEP", "new", names), "07140712.UEP");
  EXPECT_EQ(dir.Read("07140710.UEP"), "old");
  EXPECT_EQ(dir.Read("07140711.UEP"), "arrived after the scan");
  EXPECT_EQ(dir.Read("07140712.UEP"), "new");
}

TEST(MoveToFreeNameTest, KeepsItsNameOrTakesAFreeOne) {
  TestDir in, data;
  ASSERT_TRUE(in.Write("07140710.UEP", "first"));
  ASSERT_TRUE(in.Write("03141007.UEP", "second"));
  ASSERT_TRUE(data.Write("07140710.UEP", "waiting for a caller"));
  FreeNames names(data.path());
  EXPECT_EQ(MoveToFreeName(in.Path("03141007.UEP"), data.path(), names), "03141007.UEP");
  EXPECT_EQ(MoveToFreeName(in.Path("07140710.UEP"), data.path(), names), "07140711.UEP");
  EXPECT_EQ(data.Read("07140710.UEP"), "waiting for a caller");
  EXPECT_EQ(data.Read("07140711.UEP"), "first");
  EXPECT_EQ(data.Read("03141007.UEP"), "second");
  EXPECT_FALSE(in.Exists("07140710.UEP"));
  // A missing source is an error other than EEXIST, so the move stops at once instead of trying
  // more names.
  EXPECT_EQ(MoveToFreeName(in.Path("gone.UEP"), data.path(), names), std::nullopt);
}

}  // namespace
}  // namespace kx
