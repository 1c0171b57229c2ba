/*
 * Runs one round of mail events in a single thread, as a loop over a table of running events. Each
 * pass starts the events that are due, reaps those that have exited and kills those past their
 * limit, then sleeps in poll until an exit or the nearest deadline. Results come back in board
 * order, without the skipped boards.
 */
#include "tests/network/simulator_round.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/files.h"
#include "common/process.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Starts each board's event `offset` ms after the round begins and waits for
// all, each reaped with wait4 for what its tree used; an event past limit_ms
// is killed with its children (code -1).
std::vector<EventRun> RunSkewedRound(Network& net, int round, const std::vector<bool>& skip,
                                     const std::vector<int>& offset_ms, int limit_ms, std::vector<EventCost>* costs) {
  struct Running {
    EventRun run;
    pid_t pid = -1;
    int fd = -1;
    std::string log;
    // The planned start until the event starts, then the actual start, from which its run time and
    // limit count.
    Clock::time_point due;
    bool started = false, done = false;
  };
  const auto start = Clock::now();
  std::vector<Running> all;
  for (size_t i = 0; i < net.size(); ++i) {
    if (skip[i]) continue;
    Running r;
    r.run.board = static_cast<int>(i);
    r.run.round = round;
    r.log = net.board(i).Mail("log/mail-event." + std::to_string(round) + ".log");
    r.due = start + std::chrono::milliseconds(offset_ms[i]);
    all.push_back(r);
  }
  size_t left = all.size();
  while (left > 0) {
    const auto now = Clock::now();
    auto wake = now + std::chrono::milliseconds(limit_ms);
    for (Running& r : all) {
      if (r.done) continue;
      if (!r.started && r.due <= now) {
        r.started = true;
        r.due = now;
        r.pid = net.board(r.run.board).StartEvent(r.log);
        r.fd = r.pid > 0 ? ProcessExitFd(r.pid) : -1;
        if (r.pid <= 0) {
          r.done = true;
          // An event that could not be started gets 127 and no entry in costs.
          r.run.code = 127;
          --left;
          continue;
        }
      }
      if (!r.started) {
        wake = std::min(wake, r.due);
        continue;
      }
      int status = 0;
      rusage ru{};
      // Reaping comes before the limit check, so an event that has already exited keeps its own
      // status even if its limit has passed.
      if (wait4(r.pid, &status, WNOHANG, &ru) == r.pid) {
        r.done = true;
        --left;
        // A death by signal becomes 128 plus its number: SIGKILL (9) gives 137.
        r.run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.run.seconds = Since(r.due);
        costs->push_back({r.run.board, round,
                          ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
                          ru.ru_maxrss});
        if (r.fd >= 0) close(r.fd);
        continue;
      }
      const auto limit = r.due + std::chrono::milliseconds(limit_ms);
      if (limit <= now) {
        KillTree(r.pid);
        if (r.fd >= 0) close(r.fd);
        r.done = true;
        --left;
        r.run.code = -1;
        r.run.seconds = limit_ms / 1000.0;
        continue;
      }
      wake = std::min(wake, limit);
    }
    // Without this the last pass would sleep with nothing left to wait for.
    if (left == 0) break;
    std::vector<pollfd> fds;
    bool blind = false;
    for (const Running& r : all)
      if (r.started && !r.done) {
        if (r.fd >= 0) fds.push_back({r.fd, POLLIN, 0});
        else blind = true;
      }
    // The cast drops the fraction, so 2.7 ms becomes 2; adding 1 makes poll wake after the
    // deadline, not just before it.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1;
    // An event without an exit descriptor cannot wake poll, so it is checked at least about every
    // 20 ms.
    if (blind) ms = std::min(ms, 20LL);
    poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, ms)));
  }
  std::vector<EventRun> out;
  for (Running& r : all) {
    r.run.output = ReadFileBytes(r.log).value_or("");
    out.push_back(r.run);
  }
  return out;
}


}  // namespace kx
