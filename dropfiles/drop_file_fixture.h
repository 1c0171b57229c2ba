// Test support for the drop-file readers and writers: a scratch current
// directory per test, environment variables restored afterwards, and a start
// of ReadDropFile that reports how it ended.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "dropfiles/read_drop_file.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx::droptest {

// The lines joined, each ended by CR LF.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A fake door as the BBS starts it: an empty caller record, the fake line kept
// so that no real driver is made, and the port not yet open.
inline void FreshStart(FakeDoor& d, const std::string& commandLine) {
  d.s.caller = CallerInfo{};
  d.s.portOpen = false;
  d.s.carrierArmed = false;
  d.s.commandLine = commandLine;
}

// How a start ended: normally, with a DoorError, or with a DoorExit.
struct Ending {
  std::optional<int> error, errorLocation, exitCode;
};

// Runs ReadDropFile and reports how it ended.
inline Ending StartCall(FakeDoor& d) {
  Ending e;
  try {
    ReadDropFile(d.s);
  } catch (const DoorError& err) {
    e.error = err.number();
    e.errorLocation = err.location();
  } catch (const DoorExit& ex) {
    e.exitCode = ex.code;
  }
  return e;
}

// True when text appears on one row of the local screen.
inline bool OnLocalScreen(const FakeDoor& d, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    std::string line;
    for (int col = 1; col <= 80; ++col) line += static_cast<char>(d.local.GetCell(row, col).ch);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each test runs in a fresh temporary directory; environment variables set
// through SetEnv get their old values back afterwards.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-drop-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
    for (const auto& [name, value] : savedEnv_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Sets (or with nullptr unsets) an environment variable for this test.
  void SetEnv(const std::string& name, const char* value) {
    if (!savedEnv_.count(name)) {
      const char* old = getenv(name.c_str());
      savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
  }
  static std::string FileBytes(const std::string& path) { return ReadFileBytes(path).value_or("<missing>"); }

  std::filesystem::path dir_, old_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace kx::droptest
