// Fuzzes the PCBoard readers and their write-back: PCBOARD.SYS or USERS.SYS
// read with the PCBOARD.DAT and user file they lead to, all four from the
// input, then written back (and, with the first byte's second bit, as a
// log-off with the caller log). DoorError and DoorExit are fine endings.
#include <stdlib.h>

#include <string>
#include <vector>

#include "dropfiles/caller_info.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  unsetenv("PCBDAT");
  return 0;
}

// Parts: PCBOARD.SYS, PCBOARD.DAT, the user file (USERS), USERS.SYS.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  kx::fuzz::EmptyDir(kx::fuzz::ScratchDir());
  bool users_sys = data[0] & 1;
  bool log_off = data[0] & 2;
  std::vector<std::string> parts = kx::fuzz::SplitParts(data + 1, size - 1, 4);
  kx::fuzz::WriteFile("PCBOARD.SYS", parts[0]);
  kx::fuzz::WriteFile("PCBOARD.DAT", parts[1]);
  kx::fuzz::WriteFile("USERS", parts[2]);
  kx::fuzz::WriteFile("USERS.SYS", parts[3]);

  kx::FakeDoor d;
  d.s.caller = kx::CallerInfo{};
  try {
    if (users_sys) {
      d.s.caller.dropFilePath = "USERS.SYS";
      kx::ReadUsersSys(d.s);
    } else {
      d.s.caller.dropFilePath = "PCBOARD.SYS";
      kx::ReadPcboardSys(d.s);
    }
    if (log_off) d.s.caller.logoffOnExit = 1;
    kx::WriteBackDropFile(d.s);
  } catch (const kx::DoorError&) {
  } catch (const kx::DoorExit&) {
  }
  return 0;
}
