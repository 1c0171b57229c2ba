// Hostile callers: scripted calls of seeded random keystrokes at every menu,
// over the pty and over a telnet socket, each in a fresh board inside a fresh
// parent directory, ended by a hang-up; and caller-controlled text (the drop
// file's name, search words, answers, query words) full of shell
// metacharacters, ../ and CP437 control bytes. No call may crash, hang, touch
// anything outside its board, run a shell or skip writing the drop file back.
//
// KX_STRESS_CALLS sets the number of random calls of each kind (a short form
// by default; `make stress` runs 1,000), KX_STRESS_SEED the first seed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr int kStartMs = 20000;
// How long the door may take to end after the hang-up (it ends in well under
// a second when idle; the margin is for a loaded machine).
constexpr int kHangUpExitMs = 5000;
constexpr int kSocketFd = 5;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Text a shell or a path would act on.
const std::vector<std::string> kHostileWords = {
    "$(touch PWNED)", "`touch PWNED`", ";touch PWNED;", "|touch PWNED", "&& touch PWNED", "../../PWNED",
    "/tmp/PWNED",     "..\\..\\PWNED",  "%s%n%x",       "\x01\x02\x1b[2J\x7f", "\xff\xfb\x01", "*?[a]",
};

// One random keystroke (or a short burst) weighted toward what menus take.
std::string RandomKeys(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 99), any(0, 255), digit('0', '9');
  int k = kind(rng);
  if (k < 35) return std::string(1, static_cast<char>(digit(rng)));
  if (k < 55) return "\r";
  if (k < 65) {
    static const char kLetters[] = "YNSAQDCPEyqsanxX ";
    return std::string(1, kLetters[std::uniform_int_distribution<size_t>(0, sizeof kLetters - 2)(rng)]);
  }
  if (k < 72) return std::string(1, static_cast<char>(any(rng)));  // any byte, CP437 and controls too
  if (k < 76) return "\x1b";
  if (k < 80) {
    static const char* kSeqs[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[6~", "\x1bOP", "\x1b[1;5H"};
    return kSeqs[std::uniform_int_distribution<size_t>(0, std::size(kSeqs) - 1)(rng)];
  }
  if (k < 84) return "\b";
  if (k < 88) return kHostileWords[std::uniform_int_distribution<size_t>(0, kHostileWords.size() - 1)(rng)];
  if (k < 90) return std::string(std::uniform_int_distribution<size_t>(80, 600)(rng), 'x');  // an over-long line
  if (k < 92) return std::string("\r\n");
  if (k < 94) return std::string("\r\0", 2);
  return std::string(1, static_cast<char>(std::uniform_int_distribution<int>(1, 31)(rng)));
}

// Names of everything below dir (relative), for the report of a stray file.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  return out;
}

bool AnyNamed(const std::string& dir, const std::string& name) {
  for (const std::string& p : Tree(dir))
    if (fs::path(p).filename() == name) return true;
  return false;
}

// A board in parent/board: the demo board, a few sightings, door.cfg and the
// drop file for the line kind; `user` replaces the caller's name in DOOR.SYS.
bool MakeHostileBoard(const TempDir& parent, bool telnet, const std::string& user = "") {
  if (!parent.CopyIn(SourceDir() + "/demo", "board")) return false;
  std::string drop = telnet ? "DOOR32.SYS" : "DOOR.SYS";
  if (!parent.Write("board/door.cfg", drop + "\r\n" + kBoardName + "\r\nDana\r\nSkywatch\r\n")) return false;
  for (int i = 0; i < 12; ++i) {
    SightingRecord r;
    r.shape = i % 2 ? "DISC" : "LIGHT";
    r.cityCounty = "TOWN " + std::to_string(i);
    r.comments = "SEEN OVER THE HILL";
    if (!AppendSighting(parent.File("board/ufo.dat"), r)) return false;
  }
  if (telnet) {
    std::string text = Door32SysText(kSocketFd);
    if (!user.empty()) text.replace(text.find("Jane Observer"), 13, user);
    return parent.Write("board/DOOR32.SYS", text);
  }
  std::vector<std::string> lines = DoorSysLines();
  if (!user.empty()) lines[9] = user;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return parent.Write("board/DOOR.SYS", text);
}

SessionOptions HostileOptions(const TempDir& parent, bool telnet, const std::string& err_log) {
  SessionOptions o;
  o.argv = {Binary("kestrix"), "door.cfg", "PHASE1", "PHASE2", "PHASE3"};
  if (!telnet) o.argv.push_back("/FD");
  o.cwd = parent.File("board");
  o.stderr_log = err_log;
  if (telnet) {
    o.mode = LineMode::kSocket;
    o.socket_fd = kSocketFd;
    o.telnet = true;
  }
  return o;
}

// What every call must leave behind: the door ended by itself within the
// time-out with code 0 and no sanitizer report, the parent holding only the
// board, no PWNED file, and the drop file written back (DOOR.SYS) or left
// alone (DOOR32.SYS, never written back).
void CheckAfterCall(Session& s, const TempDir& parent, bool telnet, const std::string& drop_before,
                    const std::string& err_log, const TempDir& logs, int exit_code, long exit_ms) {
  EXPECT_EQ(exit_code, 0) << "door ended with " << exit_code << "\n" << s.Caller().Dump();
  EXPECT_LT(exit_ms, kHangUpExitMs) << "the door did not end after the hang-up";
  std::string err = logs.Read(fs::path(err_log).filename().string());
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(parent.path())) top.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"board"}) << "a file outside the board";
  EXPECT_FALSE(AnyNamed(parent.path(), "PWNED"));
  EXPECT_FALSE(fs::exists("PWNED"));
  if (telnet) {
    EXPECT_EQ(parent.Read("board/DOOR32.SYS"), drop_before);
  } else {
    std::vector<std::string> lines = SplitCrLf(parent.Read("board/DOOR.SYS"));
    ASSERT_EQ(lines.size(), 52u) << parent.Read("board/DOOR.SYS");
    EXPECT_EQ(lines[16], "12-01-24") << "DOOR.SYS was not written back";
  }
}

// Headings of the areas, counted for the report of what the calls reached.
constexpr const char* kAreas[] = {"Index of Articles",  "QuickScan UFO Sightings", "Search Data Forward",
                                  "Gathering Information", "Select from Information", "Thank you for using"};

// One call of random keystrokes from `seed`; a hang-up ends it.
void RandomCall(uint32_t seed, bool telnet, const TempDir& logs, std::atomic<int>* reached) {
  SCOPED_TRACE(std::string(telnet ? "telnet" : "pty") + " call with seed " + std::to_string(seed));
  TempDir parent;
  ASSERT_TRUE(MakeHostileBoard(parent, telnet));
  const std::string drop_before = parent.Read(telnet ? "board/DOOR32.SYS" : "board/DOOR.SYS");
  const std::string err_log = logs.File("err." + std::to_string(seed) + (telnet ? ".telnet" : ".pty"));
  Session s;
  ASSERT_TRUE(s.Start(HostileOptions(parent, telnet, err_log))) << s.error();
  std::mt19937 rng(seed);
  ASSERT_TRUE(s.WaitUntil([&] { return !s.Output().empty(); }, kStartMs));
  const int keys = std::uniform_int_distribution<int>(20, 160)(rng);
  for (int i = 0; i < keys && !s.Exited(); ++i) {
    std::string k = RandomKeys(rng);
    // Leaving from the main menu ends the call: mostly pick an area instead.
    if (k == "7" && rng() % 6 != 0 && s.Caller().Contains("Quit to the BBS"))
      k = std::string(1, static_cast<char>('1' + rng() % 6));
    s.Send(k);
    s.Pump(std::uniform_int_distribution<int>(0, 12)(rng));
  }
  for (size_t a = 0; a < std::size(kAreas); ++a)
    if (s.Output().find(kAreas[a]) != std::string::npos) ++reached[a];
  s.Pump(50);
  s.HangUp();
  auto t0 = steady_clock::now();
  int code = s.WaitExit(kHangUpExitMs + 5000);
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t0).count();
  if (code < 0) s.Kill();
  CheckAfterCall(s, parent, telnet, drop_before, err_log, logs, code, ms);
}

// Runs `calls` random calls on a few threads, seeds counting up from the base.
void RandomCalls(bool telnet) {
  const int calls = EnvInt("KX_STRESS_CALLS", 15);
  const uint32_t base = static_cast<uint32_t>(EnvInt("KX_STRESS_SEED", 1000)) + (telnet ? 500000u : 0u);
  const int threads = std::min(calls, 4);
  TempDir logs;
  std::atomic<int> next{0};
  std::atomic<int> reached[std::size(kAreas)] = {};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = next++; i < calls; i = next++) {
        RandomCall(base + static_cast<uint32_t>(i), telnet, logs, reached);
        if (::testing::Test::HasFailure()) return;  // the first failing seed is enough to go on
      }
    });
  for (auto& th : pool) th.join();
  std::string tally;
  for (size_t a = 0; a < std::size(kAreas); ++a)
    tally += std::string(a ? ", " : "") + kAreas[a] + ": " + std::to_string(reached[a].load());
  std::printf("%d calls reached %s\n", calls, tally.c_str());
}

TEST(HostileCallerTest, RandomKeystrokesOverThePty) { RandomCalls(false); }

TEST(HostileCallerTest, RandomKeystrokesOverATelnetSocket) { RandomCalls(true); }

// Where a scripted call takes its hostile text: the keys from the main menu,
// then a run of hostile lines wherever that leads.
struct HostilePath {
  const char* name;
  std::vector<std::string> keys;
  // A file of the board that must hold the hostile text afterwards, as data.
  const char* keeps = "";
};

const std::vector<HostilePath> kHostilePaths = {
    {"fixed-form entry", {"2", "1"}, "ufo.dat"},
    {"fixed-form search", {"2", "4"}},
    {"percent ranking", {"2", "5"}},
    {"single record", {"2", "3", "3"}},
    {"quick scan", {"2", "2"}},
    {"database download", {"2", "6"}},
    {"free-form entry", {"3", "1"}, "fufo.dat"},
    {"free-form keyword search", {"3", "4"}},
    {"free-form single record", {"3", "3"}},
    {"free-form record download", {"3", "6"}},
    {"journal article by title", {"1", "2"}},
    {"file download", {"4"}},
    {"query to other boards", {"5"}, ".UQU"},
    {"information files", {"6"}},
};

// True when the text holds "touch pwned" in any case.
bool HoldsHostileText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("$(touch pwned)") != std::string::npos;
}

// One scripted call: a hostile caller name in the drop file, the path's keys,
// hostile lines, then a hang-up; what the board holds afterwards is checked.
void HostileTextCall(const HostilePath& path, bool telnet) {
  SCOPED_TRACE(std::string(path.name) + (telnet ? " over telnet" : " over the pty"));
  TempDir parent, logs;
  const std::string name = "$(touch PWNED);../../x\x01\x1b[2J`touch PWNED`";
  ASSERT_TRUE(MakeHostileBoard(parent, telnet, name));
  const std::string drop_before = parent.Read(telnet ? "board/DOOR32.SYS" : "board/DOOR.SYS");
  const std::string err_log = logs.File("err");
  Session s;
  ASSERT_TRUE(s.Start(HostileOptions(parent, telnet, err_log))) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kStartMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("Node Number :", kStartMs)) << s.Caller().Dump();
  for (const std::string& k : path.keys) {
    s.Pump(150);
    s.Send(k);
  }
  for (int round = 0; round < 2; ++round)
    for (const std::string& w : kHostileWords) {
      s.Pump(60);
      s.Send(w + "\r");
    }
  s.Pump(60);
  s.Send("s\r");
  s.Pump(300);
  s.HangUp();
  auto t0 = steady_clock::now();
  int code = s.WaitExit(kHangUpExitMs + 5000);
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t0).count();
  if (code < 0) s.Kill();
  CheckAfterCall(s, parent, telnet, drop_before, err_log, logs, code, ms);
  bool kept = *path.keeps == '\0';
  for (const auto& e : fs::directory_iterator(parent.File("board"))) {
    std::string n = e.path().filename();
    EXPECT_EQ(n.find_first_of("$`;|&\\*?%"), std::string::npos) << "a file named from caller text: " << n;
    if (e.path().extension() == ".UQU") {
      // A query's name is the board's tag and counter; the word is only its text.
      EXPECT_EQ(n.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 8u) << n;
    }
    if (*path.keeps && (n == path.keeps || e.path().extension() == path.keeps))
      kept |= HoldsHostileText(parent.Read("board/" + n));
  }
  EXPECT_TRUE(kept) << "the text typed did not reach " << path.keys.size() << " " << path.keeps << "\n"
                    << s.Caller().Dump();
}

TEST(HostileCallerTest, HostileTextNeverReachesAShellOrAPath) {
  std::atomic<size_t> next{0};
  const size_t total = kHostilePaths.size() * 2;
  std::vector<std::thread> pool;
  for (int t = 0; t < 7; ++t)
    pool.emplace_back([&] {
      for (size_t i = next++; i < total; i = next++) HostileTextCall(kHostilePaths[i / 2], i % 2 == 1);
    });
  for (auto& th : pool) th.join();
}

// A caller's terminal that starts its Zmodem program at the main menu sends
// it 1,760 bytes of frames (ready headers, a request, cancel runs): none of
// them is a key, so the menu is not drawn again, and a key typed after them is
// taken at once.
TEST(HostileCallerTest, ZmodemFramesAtTheMainMenuAreNoKeys) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  ASSERT_TRUE(s.Start(DoorOptions(dir, {"/FD"}))) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kStartMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor("Quit to the BBS", kStartMs)) << s.Caller().Dump();
  s.Pump(200);
  const std::string zrinit = std::string("**\x18" "B0100000023be50\r\x8a\x11");
  const std::string zrqinit = std::string("**\x18" "B00000000000000\r\n");
  const std::string cancel = std::string(8, '\x18') + std::string(10, '\b');
  std::string frames;
  for (int i = 0; i < 40; ++i) frames += zrinit + (i % 2 ? zrqinit : cancel);
  frames += std::string(1760 - frames.size(), '\x18');
  ASSERT_EQ(frames.size(), 1760u);
  const size_t before = s.Output().size();
  ASSERT_TRUE(s.Send(frames + "2"));
  ASSERT_TRUE(s.WaitFor("[7] Quit to Main Menu", kStartMs)) << s.Caller().Dump();
  s.Pump(200);
  const std::string after = s.Output().substr(before);
  size_t redraws = 0;
  for (size_t at = after.find("Quit to the BBS"); at != std::string::npos; at = after.find("Quit to the BBS", at + 1))
    ++redraws;
  EXPECT_LE(redraws, 1u) << after.size() << " bytes were sent back";
  EXPECT_LT(after.size(), 8000u);
  s.HangUp();
  EXPECT_GE(s.WaitExit(kHangUpExitMs), 0);
}

}  // namespace
}  // namespace kx
