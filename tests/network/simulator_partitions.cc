/*
 * Cuts links by adding nftables reject rules on the output side of each sender. Make proves that
 * nft works and must succeed before Set will do anything. Place turns an address into the command
 * words for its network and makes a table there on first use, and places_ remembers each one for
 * Set to flush and the destructor to delete.
 */
#include "tests/network/simulator_partitions.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/process.h"

namespace kx {

Partitions::Partitions(std::function<std::vector<std::string>(const std::string&)> where)
    : where_(std::move(where)), table_("kxsim" + std::to_string(getpid())) {}

Partitions::~Partitions() {
  for (const auto& [where, rules] : places_) Nft(where, {"delete", "table", "inet", table_});
}

bool Partitions::Make(const std::string& address) {
  made_ = Place(address) != nullptr;
  return made_;
}

const std::vector<std::string>* Partitions::Place(const std::string& address) {
  std::vector<std::string> where = where_ ? where_(address) : std::vector<std::string>{};
  auto it = places_.find(where);
  if (it != places_.end()) return &it->first;
  // Drops a table left under the same pid, with its old rules; failure just means there was none.
  Nft(where, {"delete", "table", "inet", table_});
  if (!Nft(where, {"add", "table", "inet", table_}) ||
      !Nft(where, {"add", "chain", "inet", table_, "out", "{ type filter hook output priority 0 ; }"}))
    return nullptr;
  // The pointer stays good as more places are added, since map nodes do not move.
  return &places_.emplace(where, false).first->first;
}

bool Partitions::Set(const std::vector<std::pair<std::string, std::string>>& cut) {
  if (!made_) return false;
  for (auto& [where, rules] : places_) {
    // Only places flagged as holding rules are flushed, which saves an nft run for the others.
    if (rules && !Nft(where, {"flush", "chain", "inet", table_, "out"})) return false;
    rules = false;
  }
  for (const auto& [a, b] : cut)
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      // Each pair needs two rules, since a rule sees only what its own side sends.
      const std::vector<std::string>* where = Place(x);
      if (!where || !Nft(*where, {"add", "rule", "inet", table_, "out", "ip", "saddr", x, "ip", "daddr", y, "tcp",
                                  "flags", "&", "rst", "==", "0", "reject", "with", "tcp", "reset"}))
        return false;
      places_[*where] = true;
    }
  return true;
}

bool Partitions::Nft(const std::vector<std::string>& where, std::vector<std::string> args) {
  args.insert(args.begin(), "nft");
  args.insert(args.begin(), where.begin(), where.end());
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ProcessOptions o;
  o.stdoutFd = o.stderrFd = null;
  const bool ok = RunProcess(args, o).Ok();
  if (null >= 0) close(null);
  return ok;
}

}  // namespace kx
