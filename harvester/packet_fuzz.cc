// Fuzzes the FidoNet packet reader: a random packet file read message by
// message (each message must lie inside the file, in order) and every message
// tossed into a scratch board's ufo.dat and fufo.dat.
#include <cstdio>
#include <memory>
#include <string>

#include "harvester/batch_screen.h"
#include "harvester/packet.h"
#include "harvester/toss.h"
#include "fuzz/fuzz_support.h"

namespace {
FILE* null_out = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  null_out = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = kx::fuzz::ScratchDir();
  kx::fuzz::EmptyDir(dir + "/data");
  kx::fuzz::EmptyDir(dir + "/work");
  kx::fuzz::WriteFile("IN.PKT", std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<kx::BatchScreen> screen = kx::MakePlainScreen(null_out);
  kx::PacketReader reader;
  if (!reader.Open("IN.PKT")) return 0;
  {
    kx::Tosser tosser(*screen, dir + "/data");
    kx::PackedMessage m;
    kx::PacketStatus status;
    int64_t last = -1;
    while ((status = reader.Next(&m)) == kx::PacketStatus::kMessage) {
      if (m.offset <= last || m.offset < static_cast<int64_t>(kx::kPacketHeaderSize)) abort();
      // The last text may end with the file instead of its NUL.
      size_t whole = m.block.size() + m.toName.size() + m.fromName.size() + m.subject.size() + m.text.size() + 3;
      if (m.block.size() != kx::kMessageBlockSize || static_cast<uint64_t>(m.offset) + whole > size) abort();
      last = m.offset;
      (void)kx::PlanToss(m);
      tosser.Toss(m, "IN.PKT");
    }
    if (reader.Next(&m) != status) abort();  // the end is sticky
  }
  screen->Flush();
  return 0;
}
