// Link faults between boards on their own loopback addresses: nftables rules
// in a table of the run's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kx {

// nftables rules that cut the links between pairs of addresses: every TCP
// segment between them answered with a reset, so a call fails at once. (The
// resets themselves pass: a reset rejected in turn would leave the caller
// waiting for its connect to time out.) Needs root and nft.
class Partitions {
 public:
  // The table's name is the run's own, so two runs on one machine keep apart.
  Partitions();
  ~Partitions();  // removes the table
  Partitions(const Partitions&) = delete;
  Partitions& operator=(const Partitions&) = delete;

  // Makes the table and its chain; false when nft cannot.
  bool Make();
  bool made() const { return made_; }
  // The links cut from now on (all others open); false when nft failed.
  bool Set(const std::vector<std::pair<std::string, std::string>>& cut);

 private:
  bool Nft(std::vector<std::string> args);
  std::string table_;
  bool made_ = false;
};

}  // namespace kx
