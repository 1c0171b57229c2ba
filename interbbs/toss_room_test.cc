#include "interbbs/toss_room.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/process.h"
#include "harvester/packet_fixture.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

// What waits: a bundle counts at its members' sizes, a loose packet at its
// own, a bundle that is no archive at its own; other files do not count.
TEST(TossRoomTest, WaitingMailCountsMembersUnpacked) {
  TestDir t;
  ASSERT_TRUE(t.Write("work/3bb51101.pkt", std::string(40000, 'a')));
  ASSERT_TRUE(t.Write("work/3bb51102.pkt", std::string(10000, 'b')));
  ASSERT_TRUE(t.Write("in/.keep", ""));
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", t.Path("in/00000001.MO0"), t.Path("work/3bb51101.pkt"),
                          t.Path("work/3bb51102.pkt")})
                  .Ok());
  ASSERT_TRUE(t.Write("in/3bb51103.PKT", std::string(500, 'c')));
  ASSERT_TRUE(t.Write("in/00000002.TU1", "not an archive"));
  ASSERT_TRUE(t.Write("in/0000ABCD.UFO", std::string(9000, 'd')));
  ASSERT_TRUE(t.Write("in/00000003.MO0.bad", std::string(9000, 'e')));
  const WaitingMail w = ReadWaitingMail(t.Path("in"));
  EXPECT_EQ(w.bundles, 2);
  EXPECT_EQ(w.packets, 1);
  EXPECT_EQ(w.largest, 40000u);
  EXPECT_EQ(w.total, 40000u + 10000u + 500u + 14u);
  EXPECT_TRUE(TossRoomProblem(WaitingMail{}, {t.Path("missing")}).empty()) << "nothing waits: no room needed";
  EXPECT_NE(TossRoomProblem(w, {t.Path("missing")}), "");
}

// Each file system takes the mail once for every directory of it: 600 KB
// unpacked fit a 1 MiB file system once, not twice.
TEST(TossRoomTest, EachFileSystemTakesTheMailOnceForEachOfItsDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TestDir t;
  ASSERT_TRUE(t.Write("small/.keep", "") && t.Write("other/.keep", ""));
  ASSERT_EQ(mount("tmpfs", t.Path("small").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{t.Path("small")};
  ASSERT_TRUE(t.Write("small/tmp/.keep", "") && t.Write("small/out/.keep", ""));
  WaitingMail w;
  w.bundles = 1;
  w.packed = 100000;
  w.largest = w.total = 600000;
  struct Case {
    std::vector<std::string> dirs;
    bool room;
  } cases[] = {
      {{t.Path("small/tmp")}, true},
      {{t.Path("small/tmp"), t.Path("other")}, true},
      {{t.Path("small/tmp"), t.Path("small/out")}, false},
  };
  for (const Case& c : cases) {
    const std::string why = TossRoomProblem(w, c.dirs);
    EXPECT_EQ(why.empty(), c.room) << c.dirs.size() << " " << c.dirs.back() << ": " << why;
  }
}

}  // namespace
}  // namespace kx
