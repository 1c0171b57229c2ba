// Many nodes appending to the same sighting files at once: no record may be
// lost, torn or written over. Once through AppendSighting in forked processes,
// once through real door processes saving entries with PHASE1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kNodes = 16;
constexpr int kPerNode = 100;

std::string Tag(int node, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%02dR%03d", node, n);
  return buf;
}

// The record node `node` saves as its n-th: every field is the tag repeated,
// one short of the field's width (so a caller types it ending with Enter).
SightingRecord TaggedRecord(const std::string& tag) {
  SightingRecord r;
  std::string run;
  while (run.size() < 80) run += tag + " ";
  for (const auto& f : kSightingFields) r.*f.member = FitField(run.substr(0, f.width - 1), f.width);
  return r;
}

// Checks that the file holds exactly kNodes x kPerNode whole records, each one
// intact and distinct, and each node's records in the order it saved them.
void ExpectAllRecordsIntact(const std::string& path) {
  SCOPED_TRACE(path);
  std::set<std::string> seen;
  std::vector<int> last(kNodes, -1);
  int64_t records = 0;
  bool ok = ForEachSighting(path, [&](int64_t n, std::string_view bytes) {
    ++records;
    std::string tag(bytes.substr(0, 7));
    int node = -1, k = -1;
    if (std::sscanf(tag.c_str(), "N%2dR%3d", &node, &k) != 2 || node < 0 || node >= kNodes) {
      ADD_FAILURE() << "record " << n << " is not one of ours: " << tag;
      return true;
    }
    EXPECT_EQ(std::string(bytes), PackSighting(TaggedRecord(tag))) << "record " << n << " is torn";
    EXPECT_TRUE(seen.insert(tag).second) << "record " << tag << " twice";
    EXPECT_GT(k, last[node]) << "node " << node << " out of order at record " << n;
    last[node] = k;
    return true;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(records, kNodes * kPerNode);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes * kPerNode));
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(kNodes * kPerNode) * kSightingSize)
      << "no stray bytes";
}

// Waits (in poll) for the child to end; its exit status, or -1 after timeout_ms.
int WaitChild(pid_t pid, int timeout_ms) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    close(fd);
    if (ready == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ConcurrencyTest, ForkedNodesAppendToBothFilesAtOnce) {
  TempDir dir;
  const std::string dat = dir.File("ufo.dat"), tmp = dir.File("ufo.tmp");
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Every node starts when the gate opens (the parent closes its end).
      close(gate[1]);
      pollfd p{gate[0], POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) _exit(3);
      for (int n = 0; n < kPerNode; ++n) {
        SightingRecord r = TaggedRecord(Tag(node, n));
        if (!AppendSighting(dat, r) || !AppendSighting(tmp, r)) _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) EXPECT_EQ(WaitChild(pid, 60000), 0);
  ExpectAllRecordsIntact(dat);
  ExpectAllRecordsIntact(tmp);
}

// Counts `needle` in the session's output from *from on, moving *from past what was counted.
int CountNew(const Session& s, const std::string& needle, size_t* from) {
  const std::string& out = s.Output();
  int n = 0;
  for (size_t at = out.find(needle, *from); at != std::string::npos; at = out.find(needle, *from)) {
    ++n;
    *from = at + needle.size();
  }
  if (out.size() >= needle.size() && *from < out.size() - needle.size()) *from = out.size() - needle.size();
  return n;
}

TEST(ConcurrencyTest, DoorNodesSaveWithPhase1AtOnce) {
  constexpr int kWaitMs = 20000;
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  struct Node {
    Session s;
    int sent = 0, saved = 0;
    size_t scan = 0;
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<Node>());
    ASSERT_TRUE(nodes.back()->s.Start(DoorOptions(dir, {"/FD", "PHASE1"}))) << nodes.back()->s.error();
  }
  for (auto& node : nodes) {
    Session& s = node->s;
    ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
    s.Send("\r");
  }
  for (auto& node : nodes) {
    Session& s = node->s;
    ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
    s.Send("2");
  }
  // Each node gets its next entry, typed ahead as a caller would, once its last one is saved.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool busy = true; busy;) {
    busy = false;
    for (int i = 0; i < kNodes; ++i) {
      Node& node = *nodes[i];
      node.saved += CountNew(node.s, "Saving...........", &node.scan);
      if (node.sent < kPerNode && node.saved == node.sent) {
        SightingRecord r = TaggedRecord(Tag(i, node.sent));
        std::string keys = "1";
        for (const auto& f : kSightingFields) keys += (r.*f.member).substr(0, f.width - 1) + "\r";
        keys += "s\r";
        ASSERT_TRUE(node.s.Send(keys));
        ++node.sent;
      }
      busy |= node.saved < kPerNode;
      node.s.Pump(1);
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the nodes did not finish";
  }
  for (auto& node : nodes) {
    Session& s = node->s;
    ASSERT_TRUE(s.WaitFor("Quit to Main Menu", kWaitMs)) << s.Caller().Dump();
    s.Send("7");
    ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
    s.Send("7");
  }
  for (auto& node : nodes) EXPECT_EQ(node->s.WaitExit(kWaitMs), 0);
  ExpectAllRecordsIntact(dir.File("ufo.dat"));
  ExpectAllRecordsIntact(dir.File("ufo.tmp"));
}

}  // namespace
}  // namespace kx
