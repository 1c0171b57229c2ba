/*
 * Checks the naming rule on its own, then the functions that apply it to real directories. The
 * file tests give each file its own contents, so reading them back shows both which name was
 * chosen and that no existing file was overwritten.
 */
#include "interbbs/stamp.h"

#include <gtest/gtest.h>

#include "interbbs/test_dir.h"

namespace kx {
namespace {

TEST(AlternativeNameTest, SameExtensionAndAtMostEightCharacters) {
  // Numeric stems count in plain decimal, so 07140710 plus 95 is 07140805; for the others 35 is
  // the last single base 36 digit and 36 becomes 10.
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
  for (const Case& c : cases) EXPECT_EQ(AlternativeName(c.wanted, c.k), c.expected) << c.wanted << " " << c.k;
}

TEST(FreeNamesTest, ATakenNameInAnyCaseGivesWay) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("07140710.uep", "old"));
  FreeNames names(dir.path());
  // The lower-case file blocks the upper-case name, and the second call goes on past 07140711.UEP
  // though no file was created under it.
  EXPECT_EQ(names.Take("07140710.UEP"), "07140711.UEP");
  EXPECT_EQ(names.Take("07140710.UEP"), "07140712.UEP");
  EXPECT_EQ(names.Take("03141007.UEP"), "03141007.UEP");
}

TEST(CreateFreeFileTest, NeverReplacesAFile) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("07140710.UEP", "old"));
  FreeNames names(dir.path());
  // Written after names was read, so Take still offers 07140711.UEP; the exclusive create refuses
  // it and the loop goes on to 07140712.UEP.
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
  // A missing source fails the rename with ENOENT, which ends the loop instead of trying another
  // name.
  EXPECT_EQ(MoveToFreeName(in.Path("gone.UEP"), data.path(), names), std::nullopt);
}

// What binkd stored as NAME.UEP.N moves in under NAME.UEP, or a free name near it.
TEST(MoveToFreeNameTest, UnderAWantedName) {
  TestDir in, data;
  ASSERT_TRUE(in.Write("C1NE0001.UEP.1", "second of the name"));
  ASSERT_TRUE(in.Write("C1NE0100.UEP.3", "alone"));
  ASSERT_TRUE(data.Write("C1NE0001.UEP", "first of the name"));
  FreeNames names(data.path());
  auto moved = MoveToFreeName(in.Path("C1NE0001.UEP.1"), data.path(), names, "C1NE0001.UEP");
  ASSERT_TRUE(moved);
  // The stem is not all digits: k 1 cuts it to C1NE000 and adds 1, which is the taken name again,
  // so k 2 gives C1NE0002.UEP.
  EXPECT_NE(*moved, "C1NE0001.UEP") << "taken, so another 8.3 name";
  EXPECT_EQ(moved->size(), 12u);
  EXPECT_EQ(MoveToFreeName(in.Path("C1NE0100.UEP.3"), data.path(), names, "C1NE0100.UEP"), "C1NE0100.UEP");
  EXPECT_EQ(data.Read("C1NE0001.UEP"), "first of the name");
  EXPECT_EQ(data.Read(*moved), "second of the name");
  EXPECT_EQ(data.Read("C1NE0100.UEP"), "alone");
}

}  // namespace
}  // namespace kx
