// The free names that keep one exchange file from ever replacing another: a
// taken name gives way to another 8.3 name with the same extension. (New names
// come from exchange_names.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kx {

// The k-th other name for a wanted name (k from 1), the extension kept: a stem
// of eight digits counts on from its value ("07140710.UEP" gives
// "07140711.UEP", "07140712.UEP", ...); any other stem is cut to 8 characters
// and ends in k in base 36 ("reply.uep" gives "reply1.uep", ..., "replyA.uep").
std::string AlternativeName(std::string_view wanted, unsigned k);

// The names already present in one directory, compared without regard to case.
class FreeNames {
 public:
  // Reads every entry of dir (an unreadable dir counts as empty).
  explicit FreeNames(const std::string& dir);
  // The wanted name when free, else the first free AlternativeName; the name is
  // then counted as taken. nullopt when no 8.3 alternative is left. Taking
  // the same wanted name again goes on from the alternative last taken, so n
  // names for one second cost n tries, not n squared.
  std::optional<std::string> Take(std::string_view wanted);
  // Counts a name as taken (for instance when a create found it existing).
  void MarkTaken(std::string_view name);
  // True when a name is taken.
  bool Taken(std::string_view name) const;

 private:
  std::unordered_set<std::string> upper_;
  // Per wanted name (upper-cased), the alternative to try first.
  std::unordered_map<std::string, unsigned> next_;
};

// Creates the file at path exclusively with the bytes (a failed write removes
// it again); 0, or the errno (EEXIST when the name is taken).
int CreateExclusive(const std::string& path, std::string_view bytes);

// Creates dir/name exclusively with the bytes, the name chosen by names.Take:
// a file that exists is never replaced. The name used, or nullopt with errno set.
std::optional<std::string> CreateFreeFile(const std::string& dir, std::string_view wanted, std::string_view bytes,
                                          FreeNames& names);

// Moves from (a file) into dir under the wanted name (empty: its own name), or
// under a free AlternativeName when that is taken; never replaces a file.
// Works across file systems (copy, then remove). The name used, or nullopt
// with errno set.
std::optional<std::string> MoveToFreeName(const std::string& from, const std::string& dir, FreeNames& names,
                                          std::string_view wanted = {});

}  // namespace kx
