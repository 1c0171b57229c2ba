// The two questions every program answers the same way: --help and --version.
#pragma once

#include <cstdio>
#include <cstring>

namespace kx {

// True when the only argument is --help.
inline bool AsksForHelp(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

// True when the only argument is --version.
inline bool AsksForVersion(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--version") == 0; }

// Prints the usage text (and a line end) on standard output; the program then exits 0.
inline int ShowUsage(const char* text) {
  std::printf("%s\n", text);
  return 0;
}

#ifdef KX_VERSION
// Prints "program VERSION" (the project's one version, set by the build) on
// standard output; the program then exits 0.
inline int ShowVersion(const char* program) {
  std::printf("%s %s\n", program, KX_VERSION);
  return 0;
}
#endif

}  // namespace kx
