// Fuzzes the Hudson writer's inputs: a random message (board, subject, time,
// date, lines) posted into a random existing base. A rejected post must leave
// all five files as they were; an accepted one must read back with the
// reader as the lines it was given.
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "fuzz/fuzz_support.h"
#include "poster/hudson_format.h"
#include "poster/hudson_reader.h"
#include "poster/hudson_writer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

// Parts: the message (board, subject, time and date lines, then the body),
// then MSGINFO.BBS, MSGTXT.BBS, MSGHDR.BBS, MSGTOIDX.BBS and MSGIDX.BBS (an
// empty part: the file is missing).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = kx::fuzz::ScratchDir() + "/base";
  kx::fuzz::EmptyDir(dir);
  std::vector<std::string> parts = kx::fuzz::SplitParts(data, size, 6);
  std::array<std::optional<std::string>, 5> before;
  for (size_t i = 0; i < 5; ++i) {
    if (parts[i + 1].empty()) continue;
    kx::fuzz::WriteFile(dir + "/" + kx::hudson::kAllFiles[i], parts[i + 1]);
    before[i] = parts[i + 1];
  }

  std::vector<std::string> lines = kx::SplitLines(parts[0]);
  kx::HudsonPost post;
  auto take = [&](size_t n) { return n < lines.size() ? lines[n] : std::string(); };
  post.board = atoi(take(0).c_str());
  post.subject = take(1);
  post.time = take(2);
  post.date = take(3);
  if (lines.size() > 4) post.lines.assign(lines.begin() + 4, lines.end());

  kx::HudsonPostResult r = kx::PostHudsonMessage(dir, post);
  if (!r.ok) {
    for (size_t i = 0; i < 5; ++i) {
      std::optional<std::string> now = kx::ReadFileBytes(dir + "/" + kx::hudson::kAllFiles[i]);
      if (now != before[i]) {
        fprintf(stderr, "rejected post (%s) changed %s\n", r.error.c_str(), kx::hudson::kAllFiles[i]);
        abort();
      }
    }
    return 0;
  }
  std::optional<kx::HudsonBase> base = kx::ReadHudsonBase(dir);
  if (!base || r.placement.record < 1 || r.placement.record > base->headers.size()) abort();
  const kx::HudsonHeader& h = base->headers[r.placement.record - 1];
  std::optional<std::vector<std::string>> back = kx::HudsonMessageLines(*base, h);
  if (!back || back->size() != post.lines.size()) abort();
  for (size_t i = 0; i < post.lines.size(); ++i) {
    std::string_view want = post.lines[i];
    while (!want.empty() && want.front() == ' ') want.remove_prefix(1);
    if ((*back)[i] != want) abort();
  }
  return 0;
}
