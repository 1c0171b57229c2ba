#include "tests/network/simulator_partitions.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/process.h"

namespace kx {

Partitions::Partitions() : table_("kxsim" + std::to_string(getpid())) {}

Partitions::~Partitions() {
  if (made_) Nft({"delete", "table", "inet", table_});
}

bool Partitions::Make() {
  Nft({"delete", "table", "inet", table_});
  made_ = Nft({"add", "table", "inet", table_}) &&
          Nft({"add", "chain", "inet", table_, "out", "{ type filter hook output priority 0 ; }"});
  return made_;
}

bool Partitions::Set(const std::vector<std::pair<std::string, std::string>>& cut) {
  if (!made_ || !Nft({"flush", "chain", "inet", table_, "out"})) return false;
  for (const auto& [a, b] : cut)
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}})
      if (!Nft({"add", "rule", "inet", table_, "out", "ip", "saddr", x, "ip", "daddr", y, "tcp", "flags", "&", "rst",
                "==", "0", "reject", "with", "tcp", "reset"}))
        return false;
  return true;
}

bool Partitions::Nft(std::vector<std::string> args) {
  args.insert(args.begin(), "nft");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ProcessOptions o;
  o.stdoutFd = o.stderrFd = null;
  const bool ok = RunProcess(args, o).Ok();
  if (null >= 0) close(null);
  return ok;
}

}  // namespace kx
