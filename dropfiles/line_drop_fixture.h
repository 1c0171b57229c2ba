// Test support for the line-oriented drop files: a scratch current directory
// per test, fixture files built from a base list of lines, the caller record
// as named values for table checks, and the corrupted-input sweep.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "dropfiles/caller_info.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/fake_platform.h"

namespace kx::linetest {

// A reader or a writer as the tests run it.
using Reader = std::function<void(Session&)>;
using Writer = std::function<void(const CallerInfo&)>;

// Line n (from 1) of a fixture replaced by text.
struct Edit {
  size_t line;
  std::string text;
};

// Keeps every line of a fixture.
inline constexpr size_t kAllLines = SIZE_MAX;

// The base lines with the edits made, cut to the first keep lines, each ended by eol.
inline std::string FileText(std::vector<std::string> lines, const std::vector<Edit>& edits = {},
                            size_t keep = kAllLines, const std::string& eol = "\r\n") {
  for (const Edit& e : edits) {
    if (lines.size() < e.line) lines.resize(e.line);
    lines[e.line - 1] = e.text;
  }
  if (keep < lines.size()) lines.resize(keep);
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// The caller record's fields as text, by name, for comparing with a table.
inline std::map<std::string, std::string> Fields(const CallerInfo& c) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return {
      {"aliasName", c.aliasName},       {"connectRate", c.connectRate},
      {"portRate", c.portRate},         {"birthDate", c.birthDate},
      {"city", c.city},                 {"comPort", n(c.comPort)},
      {"maxDailyKb", n(c.maxDailyKb)},  {"screenOn", n(c.screenOn)},
      {"filesToday", n(c.filesToday)},  {"downloads", n(c.downloads)},
      {"errorCorrected", n(c.errorCorrected)},
      {"expertMode", c.expertMode},     {"firstName", c.firstName},
      {"ansiTerminal", n(c.ansiTerminal)},
      {"homePhone", c.homePhone},       {"lastDateOn", c.lastDateOn},
      {"lastScanDate", c.lastScanDate}, {"securityLevel", n(c.securityLevel)},
      {"localMode", n(c.localMode)},    {"logonTime", c.logonTime},
      {"logonMinute", n(c.logonMinute)},
      {"logonSeconds", n(c.logonSeconds)},
      {"colorGraphics", n(c.colorGraphics)},
      {"userName", c.userName},         {"nodeNumber", n(c.nodeNumber)},
      {"pageLength", n(c.pageLength)},  {"password", c.password},
      {"protocol", c.protocol},         {"sysopFirstName", c.sysopFirstName},
      {"sysopLastName", c.sysopLastName},
      {"sysopName", c.sysopName},       {"dropFormat", n(c.dropFormat)},
      {"timeAllowed", n(c.timeAllowed)},
      {"timesOn", n(c.timesOn)},        {"minutesUsed", n(c.minutesUsed)},
      {"dailyKbTotal", n(c.dailyKbTotal)},
      {"downloadKb", n(c.downloadKb)},  {"uploadKb", n(c.uploadKb)},
      {"uploads", n(c.uploads)},        {"userRecord", n(c.userRecord)},
      {"dataPhone", c.dataPhone},       {"comPortText", c.comPortText},
      {"graphicsText", c.graphicsText}, {"minutesLeft", n(c.minutesLeft)},
      {"lastName", c.lastName},
  };
}

// Checks each named field of the caller record.
inline void ExpectFields(const CallerInfo& c, const std::vector<std::pair<std::string, std::string>>& expected) {
  auto fields = Fields(c);
  for (const auto& [name, value] : expected) {
    auto it = fields.find(name);
    if (it == fields.end()) {
      ADD_FAILURE() << "no field " << name;
      continue;
    }
    EXPECT_EQ(it->second, value) << name;
  }
}

// How a reader ended: normally, through a DoorError (number and location), or a DoorExit.
struct Ending {
  std::optional<int> error, location, exitCode;
};

// A fake door at the start of a call: an empty caller record, reading path.
inline void FreshCaller(FakeDoor& d, const std::string& path) {
  d.s.caller = CallerInfo{};
  d.s.caller.dropFilePath = path;
}

// Runs a reader and reports how it ended.
inline Ending RunReader(FakeDoor& d, const Reader& read) {
  Ending e;
  try {
    read(d.s);
  } catch (const DoorError& err) {
    e.error = err.number();
    e.location = err.location();
  } catch (const DoorExit& ex) {
    e.exitCode = ex.code;
  }
  return e;
}

// Each test runs in a fresh temporary current directory, where PORTICO.ERR lands too.
class LineDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-line-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
  }
  static std::string FileBytes(const std::string& path) { return ReadFileBytes(path).value_or("<missing>"); }

  // A missing drop file ends through the error trap: error 53 at location, logged.
  void ExpectMissingFileReported(const Reader& read, const std::string& path, int location) {
    FakeDoor d;
    FreshCaller(d, path);
    Ending e = RunReader(d, read);
    EXPECT_EQ(e.exitCode, kExitConfiguration);
    EXPECT_NE(FileBytes(kErrorLog).find("ERROR #  53  in Line " + std::to_string(location) + " "), std::string::npos)
        << FileBytes(kErrorLog);
  }

  // Every cut of the file and byte flips in it (a fixed pseudo-random sequence)
  // are read and, when the read ends normally, written back: neither may crash;
  // DoorError and DoorExit are fine endings.
  void SweepCorruptions(const std::string& path, const std::string& good, const Reader& read, const Writer& write) {
    auto attempt = [&](const std::string& bytes) {
      WriteFile(path, bytes);
      FakeDoor d;
      FreshCaller(d, path);
      Ending e = RunReader(d, read);
      if (e.error || e.exitCode) return;
      try {
        if (write) write(d.s.caller);
      } catch (const DoorError&) {
      }
    };
    for (size_t n = 0; n <= good.size(); ++n) attempt(good.substr(0, n));
    uint32_t state = 0x2545F491u;
    auto next = [&] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    for (int round = 0; round < 400; ++round) {
      std::string bytes = good;
      int flips = 1 + static_cast<int>(next() % 8);
      for (int i = 0; i < flips && !bytes.empty(); ++i) bytes[next() % bytes.size()] = static_cast<char>(next());
      attempt(bytes.substr(0, next() % (bytes.size() + 1)));
      attempt(bytes);
    }
    attempt(std::string(3u << 20, '9'));  // a huge number on one line
    attempt(std::string(1u << 16, '\n') + good);  // blank lines before the real ones
  }

  static constexpr const char* kErrorLog = "PORTICO.ERR";
  std::filesystem::path dir_, old_;
};

}  // namespace kx::linetest
