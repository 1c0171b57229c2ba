// The one question every program answers the same way: --help.
#pragma once

#include <cstdio>
#include <cstring>

namespace kx {

// True when the only argument is --help.
inline bool AsksForHelp(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

// Prints the usage text (and a line end) on standard output; the program then exits 0.
inline int ShowUsage(const char* text) {
  std::printf("%s\n", text);
  return 0;
}

}  // namespace kx
