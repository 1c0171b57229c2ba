// The echomail configuration file shared by kxposter and kxharvest: a text
// file of at least 11 lines (any line end), each line taken whole:
//    1 sysop's first name          7 board number to post on
//    2 sysop's last name           8 "Y": delete the message base after posting
//    3 own zone number             9 "Y": delete the posted export files
//    4 own net number             10 directory of incoming ArcMail bundles
//    5 own node number            11 kind of message base: empty or HUDSON,
//    6 directory of the message base     or MSG (read by kxposter only)
// Paths may be written with "\" and are found without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The number of lines the file must have.
inline constexpr int kEchoConfigLines = 11;

// The eleven lines, as written (line ends removed, nothing trimmed).
struct EchoConfig {
  std::string firstName;      // line 1
  std::string lastName;       // line 2
  std::string zone;           // line 3
  std::string net;            // line 4
  std::string node;           // line 5
  std::string messagePath;    // line 6
  std::string board;          // line 7
  std::string deleteBase;     // line 8
  std::string deleteExports;  // line 9
  std::string inboundPath;    // line 10
  std::string spare;          // line 11: the message base kind
};

// Why the file could not be read, with the BASIC run-time error number the
// programs report: 53 file not found, 62 input past end of file (fewer than
// 11 lines), 70 permission denied, 57 any other I/O error.
struct EchoConfigError {
  int code = 0;
  std::string message;
};

// Reads the file at `path`; nullopt with *error filled when it is missing,
// unreadable or shorter than 11 lines.
std::optional<EchoConfig> ReadEchoConfig(std::string_view path, EchoConfigError* error = nullptr);
// The configuration from the file's text; nullopt (error 62) when it has fewer
// than 11 lines.
std::optional<EchoConfig> ParseEchoConfig(std::string_view text, EchoConfigError* error = nullptr);

// The message bases kxposter writes.
enum class MessageBaseKind { kHudson, kMsg };

// The kind line 11 names: empty or "HUDSON" a Hudson base, "MSG" an area of
// stored *.msg messages
// (any case, surrounding blanks ignored); nullopt for anything else.
std::optional<MessageBaseKind> ParseMessageBaseKind(std::string_view line);

// True for a yes answer of lines 8 and 9: "Y" in any case, trailing blanks
// ignored ("y  " is yes, " Y" is not).
bool EchoConfigYes(std::string_view line);

// A configured directory as a path on disk: "\" becomes "/", components are
// found without regard to case, and an empty line means the current directory.
std::string EchoConfigDir(std::string_view line);

}  // namespace kx
