// Faults the rounds of a deployed network inject, each a separate object:
// a board offline for some rounds, a full disk for one round, and kill -9 of
// the exchange's programs at random moments while the mail events run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/deployed_network.h"

namespace kx {

// One kind of fault. The rounds ask every fault which events to skip, then
// call BeforeEvents, run the events, and call AfterEvents.
class Fault {
 public:
  virtual ~Fault() = default;
  // True when board b's mail event does not run in this round.
  virtual bool Skips(int /*board*/, int /*round*/) const { return false; }
  // True when board b's binkd server must stay down in this round.
  virtual bool KeepsMailerDown(int /*board*/, int /*round*/) const { return false; }
  virtual void BeforeEvents(Network& /*net*/, int /*round*/) {}
  virtual void AfterEvents(Network& /*net*/, int /*round*/) {}
  // What it did, one line for the report.
  virtual std::string Summary() const = 0;
};

// A board offline from round first to round last: its binkd server stopped
// and its mail events skipped.
class OfflineFault : public Fault {
 public:
  OfflineFault(int board, int first, int last) : board_(board), first_(first), last_(last) {}
  bool Skips(int board, int round) const override { return board == board_ && round >= first_ && round <= last_; }
  bool KeepsMailerDown(int board, int round) const override { return Skips(board, round); }
  void BeforeEvents(Network& net, int round) override;
  std::string Summary() const override;

 private:
  int board_, first_, last_;
  std::string name_;
};

// A board whose root is a tmpfs (Network::Setup) filled to the last byte
// for one round, then freed.
class FullDiskFault : public Fault {
 public:
  FullDiskFault(int board, int round) : board_(board), round_(round) {}
  void BeforeEvents(Network& net, int round) override;
  void AfterEvents(Network& net, int round) override;
  std::string Summary() const override;

 private:
  int board_, round_;
  std::string filler_, name_;
  int64_t filled_ = -1;
};

// kill -9 of the named programs while the events run: a thread takes the
// program killed least so far, waits a random time, watches /proc for a
// process of that name whose working directory or command line lies under the
// network's root, and kills one a random short time after it appears:
// `total` kills spread over the first `rounds` rounds.
class KillFault : public Fault {
 public:
  KillFault(std::vector<std::string> programs, int total, int rounds, uint64_t seed);
  ~KillFault() override;
  void BeforeEvents(Network& net, int round) override;
  void AfterEvents(Network& net, int round) override;
  std::string Summary() const override;
  // Kills so far, by program.
  const std::map<std::string, int>& kills() const { return kills_; }
  int total() const;

 private:
  void Run(std::string root, int budget, int max_delay_ms, uint64_t seed);
  void Stop();

  std::vector<std::string> programs_;
  int total_, rounds_;
  uint64_t seed_;
  std::map<std::string, int> kills_;
  std::thread thread_;
  int stop_[2] = {-1, -1};
  int max_delay_ms_;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace kx
