// Fuzzes every line-oriented drop-file reader, and the start-up that picks one
// from the door's configuration file. The first byte chooses the reader; the
// rest is the drop file, then (after a separator line) the configuration file
// (also GTUSER.BBS's port lines and the DOOR.SYS beside USERINFO.DAT). A read
// that ends normally is written back. DoorError and DoorExit are fine endings;
// nothing may crash.
#include <stdlib.h>

#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "dropfiles/read_drop_file.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Format {
  const char* file;
  void (*read)(kx::Session&, const std::vector<std::string>& config);
};

const Format kFormats[] = {
    {"DOOR.SYS", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadDoorSys(s); }},
    {"DOOR32.SYS", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadDoor32Sys(s); }},
    {"CALLINFO.BBS", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadCallinfoBbs(s); }},
    {"DORINFO1.DEF", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadDorinfoDef(s); }},
    {"SFDOORS.DAT", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadSfdoorsDat(s); }},
    {"USERINFO.DAT", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadUserinfoDat(s); }},
    {"GTUSER.BBS", [](kx::Session& s, const std::vector<std::string>& config) { kx::ReadGtuserBbs(s, config); }},
    {"TRIBBS.SYS", [](kx::Session& s, const std::vector<std::string>&) { kx::ReadTribbsSys(s); }},
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  unsetenv("PCBDAT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& dir = kx::fuzz::ScratchDir();
  kx::fuzz::EmptyDir(dir);
  size_t choice = data[0] % (kFormatCount + 1);
  std::vector<std::string> parts = kx::fuzz::SplitParts(data + 1, size - 1, 2);
  const std::string& drop = parts[0];
  const std::string& config = parts[1];

  kx::FakeDoor d;
  d.s.caller = kx::CallerInfo{};
  d.s.portOpen = false;
  try {
    if (choice == kFormatCount) {
      // The start-up: door.cfg names the drop file (any of the formats, the
      // PCBoard ones included, by its first line) and the drop file is read.
      kx::fuzz::WriteFile("door.cfg", config);
      std::vector<std::string> lines = kx::SplitLines(config);
      std::string path = lines.empty() ? "" : kx::ExpandDropPath(lines[0]);
      if (path.size() < 200 && path.find('/') == std::string::npos && path.find('\0') == std::string::npos &&
          path != "door.cfg")
        kx::WriteFileBytes(path, drop);  // may fail for "", "." or ".."; the reader then reports it
      d.s.commandLine = "door.cfg";
      kx::ReadDropFile(d.s);
    } else {
      const Format& f = kFormats[choice];
      kx::fuzz::WriteFile(f.file, drop);
      if (choice == 5) kx::fuzz::WriteFile("DOOR.SYS", config);
      d.s.caller.dropFilePath = f.file;
      f.read(d.s, kx::SplitLines(config));
    }
    kx::WriteBackDropFile(d.s);
  } catch (const kx::DoorError&) {
  } catch (const kx::DoorExit&) {
  }
  return 0;
}
