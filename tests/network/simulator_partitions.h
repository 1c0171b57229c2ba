// Link faults between boards on their own addresses: nftables rules in a
// table of the run's own, where each board's packets leave (this host's
// network, or the board's own namespace).
#pragma once

#include <functional>
#include <map>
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
  // where(address): the words that run nft where that address's packets
  // leave ({} for this process's own network). The table's name is the run's
  // own, so two runs on one machine keep apart.
  explicit Partitions(std::function<std::vector<std::string>(const std::string&)> where = {});
  ~Partitions();  // removes the tables
  Partitions(const Partitions&) = delete;
  Partitions& operator=(const Partitions&) = delete;

  // Makes the table and its chain where `address` sends from; false when nft cannot.
  bool Make(const std::string& address);
  bool made() const { return made_; }
  // The links cut from now on (all others open); false when nft failed.
  bool Set(const std::vector<std::pair<std::string, std::string>>& cut);

 private:
  // The table where `address` sends from, made on first use: its words, or nullptr.
  const std::vector<std::string>* Place(const std::string& address);
  bool Nft(const std::vector<std::string>& where, std::vector<std::string> args);
  std::function<std::vector<std::string>(const std::string&)> where_;
  std::string table_;
  std::map<std::vector<std::string>, bool> places_;  // where a table is made (true: holds rules)
  bool made_ = false;
};

}  // namespace kx
