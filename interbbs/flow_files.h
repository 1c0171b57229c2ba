// The mailer's flow files (NNNNnnnn.?LO in an outbound: one line per file
// to send, "^" marking a file deleted once sent) and the board's busy flag
// (NNNNnnnn.BSY), which the mailer and the tosser hold while they use them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kx {

// A flow file longer than this is not read.
inline constexpr size_t kMaxFlowBytes = 1u << 20;
// How often a wait for a busy flag looks again.
inline constexpr int kBusyPollMs = 100;

// One line of a flow file: its text without the line end, and the line end
// ("\n", "\r\n" or "" for a last line without one).
struct FlowLine {
  std::string text, end;
};
// The lines of a flow file's bytes; joined again they give the bytes back.
std::vector<FlowLine> SplitFlow(const std::string& bytes);
// True for a flow file's name: any name ending in ".?lo" (any case).
bool IsFlowName(const std::string& name);

// Takes the .bsy flag of the board whose flow files are outbound/stem.?lo,
// waiting in poll() until the deadline: the flag's path (the caller removes
// it), or "" when the mailer keeps it past the deadline.
std::string TakeFlowBusy(const std::string& outbound, const std::string& stem,
                         std::chrono::steady_clock::time_point deadline);
// Appends "^path" (sent, then deleted) to the flow file, on a line of its own;
// false with errno set when it cannot be written. The caller holds the flag.
bool AppendFlowLine(const std::string& flow, const std::string& path);

}  // namespace kx
