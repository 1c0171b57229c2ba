#include "tests/network/deployed_faults.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kx {
namespace {

// The longest wait before a kill in the first round; later rounds wait up to
// most of the last round's length (a mail event on these boards takes a few
// hundred milliseconds, on a loaded machine longer).
constexpr int kFirstDelayMs = 200;
// How long after a program is first seen it may be killed.
constexpr int kMaxLaterMs = 8;
// How long a kill waits for one of the programs killed least.
constexpr int kWidenMs = 100;
// How often /proc is looked at while no program to kill runs.
constexpr int kScanMs = 1;

}  // namespace

void OfflineFault::BeforeEvents(Network& net, int round) {
  name_ = net.board(board_).spec().name;
  if (round == first_) net.board(board_).StopMailer();
}

std::string OfflineFault::Summary() const {
  return "board " + name_ + " offline in rounds " + std::to_string(first_) + "-" + std::to_string(last_);
}

void FullDiskFault::BeforeEvents(Network& net, int round) {
  name_ = net.board(board_).spec().name;
  if (round != round_ || !net.OnTmpfs(board_)) return;
  filler_ = net.board(board_).root() + "/filler";
  int fd = open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  filled_ = 0;
  const std::string block(1 << 20, 'F');
  for (size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
    for (;;) {
      ssize_t w = write(fd, block.data(), chunk);
      if (w <= 0) break;
      filled_ += w;
    }
  }
  close(fd);
}

void FullDiskFault::AfterEvents(Network& /*net*/, int round) {
  if (round == round_ && !filler_.empty()) unlink(filler_.c_str());
}

std::string FullDiskFault::Summary() const {
  if (filled_ < 0) return "no full disk (the board's tree is no tmpfs: the test is not root)";
  return "board " + name_ + "'s disk full in round " + std::to_string(round_) + " (" + std::to_string(filled_) +
         " bytes of filler)";
}

KillFault::KillFault(std::vector<std::string> programs, int total, int rounds, uint64_t seed)
    : programs_(std::move(programs)), total_(total), rounds_(std::max(rounds, 1)), seed_(seed),
      max_delay_ms_(kFirstDelayMs) {
  for (const std::string& p : programs_) kills_[p] = 0;
}

KillFault::~KillFault() { Stop(); }

int KillFault::total() const {
  int n = 0;
  for (const auto& [program, count] : kills_) n += count;
  return n;
}

void KillFault::BeforeEvents(Network& net, int round) {
  if (round > rounds_) return;
  // The kills a round could not make (its events ended first) go to the next.
  const int budget = static_cast<int>(static_cast<int64_t>(total_) * round / rounds_) - total();
  if (budget <= 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
  began_ = std::chrono::steady_clock::now();
  thread_ = std::thread(&KillFault::Run, this, net.root(), budget, max_delay_ms_,
                        seed_ * 1000003u + static_cast<uint64_t>(round));
}

void KillFault::AfterEvents(Network& /*net*/, int /*round*/) {
  if (!thread_.joinable()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began_);
  max_delay_ms_ = std::max(20, static_cast<int>(ms.count() * 7 / 10));
  Stop();
}

void KillFault::Stop() {
  if (stop_[1] >= 0) {
    char c = 1;
    (void)!write(stop_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int& fd : stop_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void KillFault::Run(std::string root, int budget, int max_delay_ms, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto random = [&](int most) { return std::uniform_int_distribution<int>(0, most)(rng); };
  // True once the rounds asked the thread to stop; waits ms otherwise.
  auto stopped = [&](int ms) {
    pollfd p{stop_[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  };
  for (int k = 0; k < budget; ++k) {
    // One of the programs killed least so far; binkd's servers (they run all
    // the time, the others only during a step) are candidates one time in three.
    int least = INT_MAX;
    for (const auto& [program, count] : kills_) least = std::min(least, count);
    std::vector<std::string> fewest;
    for (const auto& [program, count] : kills_)
      if (count == least) fewest.push_back(program);
    const bool server = random(3) == 0;
    if (stopped(random(max_delay_ms / 4))) return;
    // A program that runs too briefly to be seen does not hold the others
    // up: after a while any of them will do.
    const auto widen = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWidenMs);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now > widen) {
        // binkd's polls run longest and are found first, so it comes last.
        fewest = programs_;
        if (now < widen + std::chrono::milliseconds(kWidenMs))
          fewest.erase(std::remove(fewest.begin(), fewest.end(), "binkd"), fewest.end());
      }
      std::vector<NetworkProcess> pick;
      for (const NetworkProcess& x : ProcessesUnder(fewest, root))
        if (!x.server || (server && x.program == "binkd")) pick.push_back(x);
      if (!pick.empty()) {
        // A random moment of its run: a little later, if it still runs.
        const NetworkProcess victim = pick[static_cast<size_t>(random(static_cast<int>(pick.size()) - 1))];
        if (stopped(random(kMaxLaterMs))) return;
        if (kill(victim.pid, SIGKILL) == 0) {
          ++kills_[victim.program];
          break;
        }
      }
      if (stopped(kScanMs)) return;
    }
  }
}

std::string KillFault::Summary() const {
  std::string s = "kill -9: " + std::to_string(total()) + " of at most " + std::to_string(total_) + " (";
  bool first = true;
  for (const auto& [program, count] : kills_) {
    s += (first ? "" : ", ") + program + " " + std::to_string(count);
    first = false;
  }
  return s + ")";
}

}  // namespace kx
