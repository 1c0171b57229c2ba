// Helpers the libFuzzer targets share: a private scratch directory that is the
// working directory of the whole run, inputs cut into parts, and file writes
// that stop the run when the scratch directory itself fails.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace kx::fuzz {

// The separator between the parts of a multi-file input (seed files keep it
// on a line of its own).
inline constexpr std::string_view kPartSeparator = "\n--8<--\n";

// The input cut at each separator into at most max_parts parts; the last part
// keeps the rest, separators included. Missing parts are empty.
inline std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t max_parts) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  while (parts.size() + 1 < max_parts) {
    size_t at = in.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(in.substr(0, at));
    in.remove_prefix(at + kPartSeparator.size());
  }
  parts.emplace_back(in);
  parts.resize(max_parts);
  return parts;
}

// Stops the run with a message: the harness itself could not do its work.
[[noreturn]] inline void Fail(const std::string& why) {
  fprintf(stderr, "fuzz harness: %s\n", why.c_str());
  abort();
}

// Removes the scratch directory at exit.
inline void RemoveScratchAtExit();

// A fresh directory under $TMPDIR (else /tmp), made on the first call and made
// the working directory; removed when the program exits normally.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kx-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a scratch directory");
    if (chdir(tmpl.c_str()) != 0) Fail("cannot enter " + tmpl);
    return tmpl;
  }();
  static bool registered = (atexit(RemoveScratchAtExit), true);
  (void)registered;
  return dir;
}

inline void RemoveScratchAtExit() {
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(ScratchDir(), ec);
}

// Empties a directory (made when missing), leaving the directory itself.
inline void EmptyDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Writes a whole file; a failure stops the run.
inline void WriteFile(const std::string& path, std::string_view bytes) {
  if (!WriteFileBytes(path, std::string(bytes))) Fail("cannot write " + path);
}

// The names directly inside dir, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kx::fuzz
