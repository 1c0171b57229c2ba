// A board run by several users sharing ufo.dat and fufo.dat through their
// group. Once with the door as nobody:nogroup and the sysop's editor and the
// mail event as root: deletes and tosses change the files in place, so their
// mode, owner and group stay, and the next node's save still works. Once with
// two door nodes as two users of one group and the mail event as a third, on a
// setgid data directory under umask 002: every file one of them makes, the
// others can write.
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
#include <set>

#include "common/append_batch.h"
#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/export.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/process.h"
#include "common/sighting.h"
#include "common/text.h"
#include "harvester/packet_fixture.h"
#include "tests/e2e/door_fixture.h"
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


// A group and users made for one test run and removed after it; names carry the
// test's process id and are checked free first, so they take nobody's place.
class ScratchAccounts {
 public:
  // Makes the group and one user in it (its only group) per suffix.
  ScratchAccounts(const std::vector<std::string>& suffixes) {
    const std::string stem = "kxsb" + std::to_string(getpid() % 100000);
    group_ = stem + "g";
    for (const std::string& s : suffixes) users_.push_back(stem + s);
    if (getgrnam(group_.c_str()) != nullptr) return;
    for (const std::string& u : users_)
      if (getpwnam(u.c_str()) != nullptr) return;
    if (!Quiet({"groupadd", "--system", group_}, "/")) return;
    made_group_ = true;
    for (const std::string& u : users_) {
      if (!Quiet({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                  "/usr/sbin/nologin", "--gid", group_, u},
                 "/"))
        return;
      made_.push_back(u);
    }
    const group* g = getgrnam(group_.c_str());
    if (g == nullptr) return;
    gid_ = g->gr_gid;
    for (const std::string& u : users_) {
      const passwd* p = getpwnam(u.c_str());
      if (p == nullptr) return;
      uids_.push_back(p->pw_uid);
    }
  }
  ~ScratchAccounts() {
    for (const std::string& u : made_) Quiet({"userdel", u}, "/");
    if (made_group_) Quiet({"groupdel", group_}, "/");
  }
  bool ok() const { return uids_.size() == users_.size(); }
  uid_t uid(size_t i) const { return uids_[i]; }
  gid_t gid() const { return gid_; }
  const std::string& name(size_t i) const { return users_[i]; }

 private:
  std::string group_;
  std::vector<std::string> users_, made_;
  std::vector<uid_t> uids_;
  gid_t gid_ = 0;
  bool made_group_ = false;
};

// Becomes the user (in the group alone) with umask 002, in a forked child.
bool BecomeGroupUser(uid_t uid, gid_t gid) {
  umask(002);
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

constexpr int kDoorWaitMs = 15000;

// The questionnaire of the free-form area: one question.
constexpr char kQuestion[] = "Shared board questionnaire\r\nWhat did you see?\r\n0\r\n";

// Calls the door as the node's user with PHASE1 PHASE3 and saves a sighting of
// this shape and a free-form record that says it; the door's exit code.
int CallAndSave(const std::string& data, const std::string& config, uid_t uid, gid_t gid, const std::string& shape,
                const std::string& err_log) {
  SessionOptions o;
  o.argv = {Binary("kestrix"), config, "/FD", "PHASE1", "PHASE3"};
  o.cwd = data;
  o.uid = uid;
  o.gid = gid;
  o.umask = 002;
  o.stderr_log = err_log;
  Session s;
  if (!s.Start(o)) {
    ADD_FAILURE() << s.error();
    return -1;
  }
  auto at = [&](const char* text, const std::string& keys) {
    if (!s.WaitFor(text, kDoorWaitMs)) {
      ADD_FAILURE() << shape << ": waiting for " << text << "\n" << s.Caller().Dump();
      return false;
    }
    return s.Send(keys);
  };
  std::string fields = "1";
  for (size_t i = 0; i < std::size(kSightingFields); ++i) fields += shape + "\r";
  fields += "s\r";
  if (!at("Press (ENTER) to Continue", "\r") || !at("Node Number :", "2") || !at("Quit to Main Menu", fields))
    return -1;
  // The menu comes back at once: the save is seen in what was sent.
  if (!s.WaitForOutput("Saving...........", kDoorWaitMs)) {
    ADD_FAILURE() << shape << ": not saved\n" << s.Caller().Dump();
    return -1;
  }
  if (!at("Quit to Main Menu", "7") || !at("Node Number :", "3") ||
      !at("Goto Main", "1") || !at("What did you see?", "SEEN " + shape + "\r") || !at("[S]ave or [A]bort :", "s") ||
      !at("Goto Main", "7") || !at("Node Number :", "7"))
    return -1;
  return s.WaitExit(kDoorWaitMs);
}

// The door as the user, with a configuration whose drop file is missing: an
// error line in PORTICO.ERR; the door's exit code.
int CallAndFail(const std::string& data, uid_t uid, gid_t gid, const std::string& err_log) {
  SessionOptions o;
  o.argv = {Binary("kestrix"), "broken.cfg", "/FD"};
  o.cwd = data;
  o.uid = uid;
  o.gid = gid;
  o.umask = 002;
  o.stderr_log = err_log;
  Session s;
  if (!s.Start(o)) {
    ADD_FAILURE() << s.error();
    return -1;
  }
  for (const char* text : {"Error reading System File!!", "Aborting"}) {
    if (!s.WaitFor(text, kDoorWaitMs)) {
      ADD_FAILURE() << "waiting for " << text << "\n" << s.Caller().Dump();
      return -1;
    }
    s.Send(" ");  // a key ends the pause
  }
  return s.WaitExit(kDoorWaitMs);
}

TEST(SharedBoardTest, TwoDoorUsersOfOneGroupAndTheMailEventsUserWriteEachOthersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root only: it makes three users and a group for the board";
  if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/groupadd", X_OK) != 0)
    GTEST_SKIP() << "useradd or groupadd is missing";
  if (access(Binary("kxrelay").c_str(), X_OK) != 0 || access("/usr/bin/zip", X_OK) != 0)
    GTEST_SKIP() << "kxrelay or zip is missing";
  ScratchAccounts accounts({"a", "b", "m"});
  ASSERT_TRUE(accounts.ok()) << "cannot make the group and users " << accounts.name(0) << "...";
  const uid_t node_a = accounts.uid(0), node_b = accounts.uid(1), mail = accounts.uid(2);
  const gid_t group = accounts.gid();

  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string data = dir.File("data");
  // The sysop's set-up, as root: the menus, the configurations and the
  // exchange's files, then the directories given to the group (setgid).
  for (const char* menu : {"main.ans", "main.asc"}) {
    auto bytes = ReadFileBytes(SourceDir() + "/demo/" + menu);
    ASSERT_TRUE(bytes && dir.Write(std::string("data/") + menu, *bytes)) << menu;
  }
  std::string door_sys[2];
  for (int node : {0, 1}) {
    std::vector<std::string> lines = DoorSysLines();
    lines[3] = std::to_string(node + 1);  // the node number
    for (const std::string& l : lines) door_sys[node] += l + "\r\n";
    const std::string n = std::to_string(node + 1);
    ASSERT_TRUE(dir.Write("data/node" + n + "/DOOR.SYS", door_sys[node]));
    ASSERT_TRUE(dir.Write("data/door" + n + ".cfg", "node" + n + "/DOOR.SYS\r\n" + kBoardName + "\r\nDana\r\nSkywatch\r\n"));
    ASSERT_EQ(chown(dir.File("data/node" + n).c_str(), node ? node_b : node_a, group), 0);
    ASSERT_EQ(chown(dir.File("data/node" + n + "/DOOR.SYS").c_str(), node ? node_b : node_a, group), 0);
  }
  ASSERT_TRUE(dir.Write("data/broken.cfg", std::string("node9/DOOR.SYS\r\n") + kBoardName + "\r\nDana\r\nSkywatch\r\n"));
  ASSERT_TRUE(dir.Write("data/ufo.que", kQuestion));
  ASSERT_TRUE(dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data + "\r\n" + dir.File("net") +
                                             "/\r\n" + dir.File("in") + "\r\n"));
  ASSERT_TRUE(dir.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n"));
  ASSERT_TRUE(dir.Write("data/echo.cfg", "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                                             dir.File("in") + "\r\nspare\r\n"));
  fs::create_directories(dir.File("in"));
  ASSERT_TRUE(dir.Write("zip/SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n"));
  ASSERT_TRUE(dir.Write("zip/UFO.TMP", PackSighting(Shaped("RELAYED"))));
  ASSERT_TRUE(Quiet({"zip", "-q", "-j", dir.File("in/03140700.UFO"), dir.File("zip/SEENBY.DAT"),
                     dir.File("zip/UFO.TMP")},
                    dir.path()));
  fixture::Message m;
  m.text = fixture::EchoBody(FixExportLines(Shaped("HARVESTED")));
  ASSERT_TRUE(dir.Write("data/AB.PKT", fixture::PacketBytes({m})));
  fs::create_directories(dir.File("net"));
  fs::create_directories(dir.File("scratch"));
  for (const char* d : {"data", "net", "in"}) {
    ASSERT_EQ(chown(dir.File(d).c_str(), 0, group), 0) << d;
    ASSERT_EQ(chmod(dir.File(d).c_str(), 02775), 0) << d;
  }
  ASSERT_EQ(chown(dir.File("in/03140700.UFO").c_str(), 0, group), 0);
  ASSERT_EQ(chmod(dir.File("in/03140700.UFO").c_str(), 0664), 0);
  ASSERT_EQ(chown(dir.File("data/AB.PKT").c_str(), 0, group), 0);
  ASSERT_EQ(chmod(dir.File("data/AB.PKT").c_str(), 0664), 0);
  ASSERT_EQ(chown(dir.File("scratch").c_str(), mail, group), 0);
  std::set<std::string> set_up;
  for (const auto& e : fs::directory_iterator(data)) set_up.insert(e.path().filename());

  // Each node saves: the first makes ufo.dat, the queues and fufo.dat, the
  // second adds to them. Then each one's error lands in one PORTICO.ERR.
  EXPECT_EQ(CallAndSave(data, "door1.cfg", node_a, group, "NODEA", dir.File("a.err")), 0) << dir.Read("a.err");
  EXPECT_EQ(CallAndSave(data, "door2.cfg", node_b, group, "NODEB", dir.File("b.err")), 0) << dir.Read("b.err");
  EXPECT_EQ(CallAndFail(data, node_a, group, dir.File("a.err")), kConfigurationFailed);
  EXPECT_EQ(CallAndFail(data, node_b, group, dir.File("b.err")), kConfigurationFailed);
  // Before the relay takes the queues: each record is in each file once.
  std::string fixed_exports, free_exports;
  for (const auto& e : fs::directory_iterator(data)) {
    const std::string name = e.path().filename();
    if (name.size() == 12 && name.substr(8) == ".FIX") fixed_exports += dir.Read("data/" + name);
    if (name.size() == 12 && name.substr(8) == ".FRE") free_exports += dir.Read("data/" + name);
  }
  for (const char* shape : {"NODEA", "NODEB"}) {
    for (const auto& [what, text] : {std::pair<std::string, std::string>{"ufo.tmp", dir.Read("data/ufo.tmp")},
                                     {"fufo.dat", dir.Read("data/fufo.dat")},
                                     {"fufo.tmp", dir.Read("data/fufo.tmp")},
                                     {".FIX exports", fixed_exports},
                                     {".FRE exports", free_exports}})
      EXPECT_NE(text.find(shape), std::string::npos) << shape << " is not in " << what << ":\n" << text;
  }
  const std::vector<std::string> errors = SplitCrLf(dir.Read("data/PORTICO.ERR"));
  ASSERT_EQ(errors.size(), 2u) << dir.Read("data/PORTICO.ERR");
  for (const std::string& line : errors) EXPECT_EQ(line.rfind("Portico: ERROR #  53  in Line 30  ON ", 0), 0u) << line;

  // The mail event's user relays and harvests: it claims the queues the nodes
  // made and adds to their ufo.dat.
  ASSERT_TRUE(InChild([&] {
    return BecomeGroupUser(mail, group) && Quiet({Binary("kxrelay")}, data) &&
           Quiet({"env", "TMPDIR=" + dir.File("scratch"), Binary("kxharvest"), "echo.cfg"}, data);
  }));
  std::vector<std::string> shapes;
  ForEachSighting(data + "/ufo.dat", [&](int64_t, std::string_view bytes) {
    shapes.push_back(TrimRight(UnpackSighting(bytes).shape));
    return true;
  });
  EXPECT_EQ(shapes, (std::vector<std::string>{"NODEA", "NODEB", "RELAYED", "HARVESTED"}));
  EXPECT_FALSE(fs::exists(data + "/ufo.tmp") && fs::file_size(data + "/ufo.tmp") > 0) << "the relay took the queue";
  EXPECT_FALSE(fs::is_empty(dir.File("net"))) << "the relay sent the records";

  // Every file the programs made (in the data directory and the outbound) is
  // the group's, and the group may write it; the relay's run lock stays its own.
  for (const std::string& top : {data, dir.File("net")}) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      const std::string name = fs::relative(e.path(), dir.path());
      if (set_up.count(fs::relative(e.path(), data)) || name.rfind("data/node", 0) == 0) continue;
      struct stat st;
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_gid, group) << name << " takes the directory's group";
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 0777, name.rfind("data/.kxrelay/", 0) == 0 ? 0600u : 0664u) << name;
      }
    }
  }
  for (int node : {0, 1}) {
    struct stat st;
    const std::string n = std::to_string(node + 1);
    ASSERT_EQ(stat(dir.File("data/node" + n + "/DOOR.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, node ? node_b : node_a) << "the drop file written back keeps its owner";
  }
}

}  // namespace
}  // namespace kx
