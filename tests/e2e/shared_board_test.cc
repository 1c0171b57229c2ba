// A board run by two users: the door as one (here nobody:nogroup), the sysop's
// editor and the mail event as another, sharing ufo.dat and fufo.dat through
// their group. Deletes and tosses change the files in place, so their mode,
// owner and group stay, and the next node's save still works.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/append_batch.h"
#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/export.h"
#include "common/freeform.h"
#include "common/process.h"
#include "common/sighting.h"
#include "common/text.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

SightingRecord Shaped(const std::string& shape) {
  SightingRecord r;
  r.shape = shape;
  r.comments = "SEEN " + shape;
  return FittedSighting(r);
}

// Runs body in a child and returns whether it exited 0.
bool InChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Quiet(const std::vector<std::string>& argv, const std::string& cwd) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  bool ok = RunProcess(argv, o).Ok();
  close(null);
  return ok;
}

TEST(SharedBoardTest, DeletesAndTossesKeepTheSharedDatabasesAndTheNextNodeStillSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root only: it plays the door's user as nobody:nogroup";
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no nobody user or nogroup group";
  if (access(Binary("kxrelay").c_str(), X_OK) != 0 || access("/usr/bin/zip", X_OK) != 0)
    GTEST_SKIP() << "kxrelay or zip is missing";
  const uid_t door_uid = nobody->pw_uid;
  const gid_t group = nogroup->gr_gid;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string data = dir.File("data");
  ASSERT_TRUE(dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data + "\r\n" + dir.File("net") +
                                             "/\r\n" + dir.File("in") + "\r\n"));
  ASSERT_TRUE(dir.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n"));
  ASSERT_TRUE(dir.Write("data/echo.cfg", "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                                             dir.File("in") + "\r\nspare\r\n"));
  fs::create_directories(dir.File("net"));
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("scratch"));
  ASSERT_TRUE(dir.Write("data/ufo.dat", PackSighting(Shaped("OLD1")) + PackSighting(Shaped("OLD2"))));
  ASSERT_TRUE(dir.Write("data/fufo.dat", ""));
  // The sysop's setup: the data directory and the databases belong to the group.
  ASSERT_EQ(chown(data.c_str(), 0, group), 0);
  ASSERT_EQ(chmod(data.c_str(), 02775), 0);
  for (const char* f : {"ufo.dat", "fufo.dat"}) {
    ASSERT_EQ(chown((data + "/" + f).c_str(), 0, group), 0);
    ASSERT_EQ(chmod((data + "/" + f).c_str(), 0664), 0);
  }
  struct stat before_fixed, before_free;
  ASSERT_EQ(stat((data + "/ufo.dat").c_str(), &before_fixed), 0);
  ASSERT_EQ(stat((data + "/fufo.dat").c_str(), &before_free), 0);

  // A node's save, as the door's user, the way the door saves.
  auto node_saves = [&](const std::string& shape) {
    return InChild([&] {
      if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(door_uid) != 0) return false;
      if (chdir(data.c_str()) != 0) return false;
      return AppendSighting("ufo.dat", Shaped(shape)) &&
             AppendFreeForm("fufo.dat", FreeFormRecordLines("A CALLER", "03-14-1996 10:00:00", "Far", {shape}));
    });
  };
  ASSERT_TRUE(node_saves("NODE1"));

  // The sysop deletes a record in the editor.
  ASSERT_TRUE(DeleteSighting(data + "/ufo.dat", 1));
  // kxrelay tosses a bundle from another board.
  ASSERT_TRUE(dir.Write("zip/SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n"));
  ASSERT_TRUE(dir.Write("zip/UFO.TMP", PackSighting(Shaped("RELAYED"))));
  ASSERT_TRUE(Quiet({"zip", "-q", "-j", dir.File("in/03140700.UFO"), dir.File("zip/SEENBY.DAT"),
                     dir.File("zip/UFO.TMP")},
                    dir.path()));
  ASSERT_TRUE(Quiet({Binary("kxrelay")}, data));
  // kxharvest tosses a packet.
  fixture::Message m;
  m.text = fixture::EchoBody(FixExportLines(Shaped("HARVESTED")));
  ASSERT_TRUE(dir.Write("data/AB.PKT", fixture::PacketBytes({m})));
  ASSERT_TRUE(Quiet({"env", "TMPDIR=" + dir.File("scratch"), Binary("kxharvest"), "echo.cfg"}, data));
  // A batch of the mail event's user is killed after its append: its journal
  // is the mail event's user's, and the door's user settles it.
  ASSERT_FALSE(InChild([&] {
    AppendBatch fixed = SightingBatch(data + "/ufo.dat");
    AppliedStore store(data);
    if (!store.Load() || !fixed.Add(PackSighting(Shaped("LOST")))) return true;
    store.Add(AppliedKind::kRelayedBatch, Sha256Of("LOST"));
    SetChangeHookForTest([] { raise(SIGKILL); });
    CommitBatches({&fixed}, &store);
    return true;
  }));
  ASSERT_TRUE(fs::exists(data + "/" + kBatchJournalName));

  EXPECT_TRUE(node_saves("NODE2")) << "the next node's save still works";
  EXPECT_FALSE(fs::exists(data + "/" + kBatchJournalName));
  std::vector<std::string> shapes;
  ForEachSighting(data + "/ufo.dat", [&](int64_t, std::string_view bytes) {
    shapes.push_back(TrimRight(UnpackSighting(bytes).shape));
    return true;
  });
  EXPECT_EQ(shapes, (std::vector<std::string>{"OLD2", "NODE1", "RELAYED", "HARVESTED", "NODE2"}));
  for (const auto& [name, before] : {std::pair{"ufo.dat", before_fixed}, std::pair{"fufo.dat", before_free}}) {
    struct stat now;
    ASSERT_EQ(stat((data + "/" + name).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino) << name << " is the same file";
    EXPECT_EQ(now.st_mode, before.st_mode) << name;
    EXPECT_EQ(now.st_uid, before.st_uid) << name;
    EXPECT_EQ(now.st_gid, before.st_gid) << name;
  }
  struct stat store;
  ASSERT_EQ(stat((data + "/" + kAppliedStoreName).c_str(), &store), 0);
  EXPECT_EQ(store.st_gid, group) << "the store is shared as ufo.dat is";
}

}  // namespace
}  // namespace kx
