#include "interbbs/toss_room.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Each file system takes the mail once for every directory of it, and the
// toss's slack: 1.8 MB unpacked fit a 4 MiB file system once, not twice.
TEST(TossRoomTest, EachFileSystemTakesTheMailOnceForEachOfItsDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TestDir t;
  ASSERT_TRUE(t.Write("small/.keep", "") && t.Write("other/.keep", ""));
  ASSERT_EQ(mount("tmpfs", t.Path("small").c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{t.Path("small")};
  ASSERT_TRUE(t.Write("small/tmp/.keep", "") && t.Write("small/out/.keep", ""));
  WaitingMail w;
  w.bundles = 1;
  w.packed = 100000;
  w.largest = w.total = 1800000;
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

// What the tosser set aside after it could not unpack: a whole bundle goes
// back with the cut and empty packets it left of it; a damaged archive, a
// bundle whose name is taken again and a whole packet set aside stay.
TEST(TossRoomTest, WholeBundlesSetAsideGoBack) {
  TestDir t;
  const std::string packet = fixture::PacketBytes({fixture::Message{"KESTRIX", "A", "FIXED", "seen\r"}});
  ASSERT_TRUE(t.Write("work/3bb51101.pkt", packet));
  ASSERT_TRUE(t.Write("work/3bb51102.pkt", packet));
  ASSERT_TRUE(t.Write("in/.keep", ""));
  for (const char* b : {"in/00000001.MO0.bad", "in/00000003.TU0.bad"})
    ASSERT_TRUE(RunProcess({"zip", "-j", "-q", t.Path(b), t.Path("work/3bb51101.pkt"), t.Path("work/3bb51102.pkt")})
                    .Ok());
  std::string zip = t.Read("in/00000001.MO0.bad");
  ASSERT_TRUE(t.Write("in/00000002.MO0.bad", zip.substr(0, zip.size() / 2) + std::string(40, 'x') +
                                                 zip.substr(zip.size() / 2 + 40)));
  ASSERT_TRUE(t.Write("in/00000003.TU0", "another bundle of that name"));
  ASSERT_TRUE(t.Write("in/3bb51101.pkt.bad", ""));
  ASSERT_TRUE(t.Write("in/3bb51101.pkt.bad,1", packet.substr(0, 20)));
  ASSERT_TRUE(t.Write("in/3bb51102.pkt.bad", packet));
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(PutBackSetAsideBundles(t.Path("in"), log), 1);
  std::rewind(log);
  char buf[4096] = {};
  const std::string text(buf, std::fread(buf, 1, sizeof buf - 1, log));
  std::fclose(log);
  EXPECT_EQ(t.Read("in/00000001.MO0"), zip) << text;
  EXPECT_FALSE(t.Exists("in/00000001.MO0.bad")) << text;
  EXPECT_FALSE(t.Exists("in/3bb51101.pkt.bad")) << "the empty packet unpacked from it\n" << text;
  EXPECT_FALSE(t.Exists("in/3bb51101.pkt.bad,1")) << "a cut one of the same name\n" << text;
  EXPECT_EQ(t.Read("in/3bb51102.pkt.bad"), packet) << "a whole packet the tosser set aside\n" << text;
  EXPECT_TRUE(t.Exists("in/00000002.MO0.bad")) << "damaged\n" << text;
  EXPECT_FALSE(t.Exists("in/00000002.MO0")) << text;
  EXPECT_TRUE(t.Exists("in/00000003.TU0.bad")) << "its name is taken\n" << text;
  EXPECT_EQ(t.Read("in/00000003.TU0"), "another bundle of that name") << text;
}

}  // namespace
}  // namespace kx
