/*
 * Loads the echomail configuration and interprets single lines of it. ReadEchoConfig finds and
 * reads the file, then hands its text to ParseEchoConfig, which checks only the number of lines
 * and stores them raw. The remaining functions each give meaning to one stored line when a caller
 * asks, so an odd value does not make the reading fail.
 */
#include "harvester/echo_config.h"

#include <cerrno>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

// Longest configuration file read: it is eleven short lines.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// Callers may pass a null error when the reason does not matter.
void Fail(EchoConfigError* error, int code, std::string message) {
  if (error) *error = EchoConfigError{code, std::move(message)};
}

}  // namespace

std::optional<EchoConfig> ParseEchoConfig(std::string_view text, EchoConfigError* error) {
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() < static_cast<size_t>(kEchoConfigLines)) {
    Fail(error, 62, "the configuration has " + std::to_string(lines.size()) + " lines, 11 are needed");
    return std::nullopt;
  }
  EchoConfig c;
  // The order here is the file's line order; moving an entry changes which line fills it. Lines
  // after the eleventh are ignored.
  std::string* fields[kEchoConfigLines] = {&c.firstName,   &c.lastName,   &c.zone,
                                           &c.net,         &c.node,       &c.messagePath,
                                           &c.board,       &c.deleteBase, &c.deleteExports,
                                           &c.inboundPath, &c.spare};
  for (int i = 0; i < kEchoConfigLines; ++i) *fields[i] = lines[static_cast<size_t>(i)];
  return c;
}

std::optional<EchoConfig> ReadEchoConfig(std::string_view path, EchoConfigError* error) {
  std::string resolved = ResolvePath(path);
  if (!PlainFileExists(resolved)) {
    Fail(error, 53, "cannot find the configuration file " + std::string(path));
    return std::nullopt;
  }
  // Cleared so that a failure that sets no errno is reported as 57, not by a stale EACCES as 70.
  errno = 0;
  std::optional<std::string> text = ReadFileBytes(resolved, kMaxConfigBytes);
  if (!text) {
    int e = errno;
    Fail(error, e == EACCES || e == EPERM ? 70 : 57, "cannot read the configuration file " + std::string(path));
    return std::nullopt;
  }
  return ParseEchoConfig(*text, error);
}

bool EchoConfigYes(std::string_view line) { return Upper(TrimRight(line)) == "Y"; }

std::optional<MessageBaseKind> ParseMessageBaseKind(std::string_view line) {
  // Unlike the yes rule, both ends are trimmed, so " hudson " is accepted.
  const std::string kind = Upper(Trim(line));
  if (kind.empty() || kind == "HUDSON") return MessageBaseKind::kHudson;
  if (kind == "MSG") return MessageBaseKind::kMsg;
  return std::nullopt;
}

std::string EchoConfigDir(std::string_view line) {
  // Harvest appends "/" and a name to this directory; an empty string would make that a path from
  // the root.
  if (line.empty()) return ".";
  return ResolvePath(line);
}

}  // namespace kx
