// kxufodat: makes a fixed-form database from its text form, or shows one as text.
//   kxufodat TEXT DAT      writes DAT (207-byte records) from the lines of TEXT
//   kxufodat --text DAT    prints the records of DAT, one line each
//   kxufodat --dedupe DIR  removes from DIR's ufo.dat and fufo.dat the later
//                          copies of records equal after normalising
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dedupe.h"
#include "common/files.h"
#include "common/sighting_text.h"
#include "common/usage.h"

int main(int argc, char** argv) {
  using namespace kx;
  if (AsksForVersion(argc, argv)) return ShowVersion("kxufodat");
  if (AsksForHelp(argc, argv))
    return ShowUsage("usage: kxufodat TEXT DAT | kxufodat --text DAT\n"
                     "Writes the fixed-form database DAT (207-byte records) from the lines of TEXT, or with --text "
                     "prints the records of DAT, one line each.");
  if (argc == 3 && std::strcmp(argv[1], "--text") == 0) {
    std::optional<std::string> dat = ReadFileBytes(argv[2], SIZE_MAX);
    if (!dat) {
      std::fprintf(stderr, "kxufodat: cannot read %s: %s\n", argv[2], std::strerror(errno));
      return 1;
    }
    std::string text = SightingTextOf(*dat);
    return WriteAllFd(1, text) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--dedupe") == 0) {
    DedupeCounts n;
    std::string why;
    if (!DedupeDatabases(argv[2], &n, &why)) {
      std::fprintf(stderr, "kxufodat: %s\n", why.c_str());
      return 1;
    }
    std::printf("ufo.dat: %lld records kept, %lld removed\nfufo.dat: %lld records kept, %lld removed\n",
                static_cast<long long>(n.fixedKept), static_cast<long long>(n.fixedRemoved),
                static_cast<long long>(n.freeKept), static_cast<long long>(n.freeRemoved));
    return 0;
  }
  if (argc != 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: kxufodat TEXT DAT | kxufodat --text DAT | kxufodat --dedupe DIR\n");
    return 2;
  }
  std::optional<std::string> text = ReadFileBytes(argv[1]);
  if (!text) {
    std::fprintf(stderr, "kxufodat: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<SightingRecord> records;
  std::string error;
  if (!ParseSightingText(*text, &records, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string dat;
  for (const SightingRecord& r : records) dat += PackSighting(r);
  if (!ReplaceFileBytes(argv[2], dat)) {
    std::fprintf(stderr, "kxufodat: cannot write %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  return 0;
}
