/*
 * Builds the board directory that an end-to-end run of the door starts in, and the command line
 * that starts it there. MakeBoard writes door.cfg first, then copies the two menus, then writes
 * the drop file from DoorSysLines or Door32SysText, stopping at the first failure. DoorOptions
 * then points a session at the same directory, so the board must be made before the session
 * starts. SplitCrLf serves the way back, when a test compares a rewritten drop file with
 * DoorSysLines.
 */
#include "tests/e2e/door_fixture.h"

#include <fstream>
#include <sstream>

namespace kx {
namespace {

// Contents of the file at absolute `path`, or "" when it cannot be read.
std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  if (in) ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::vector<std::string> DoorSysLines() {
  return {
      "COM1:",         "38400",          "8",           "3",
      "38400",         "N",              "N",           "Y",
      "N",             "Jane Observer",  "Phoenix, AZ", "602-555-0100",
      "602-555-0101",  "SECRET",         "50",          "12",
      "12/01/24",      "12:30",          "45",          "GR",
      "25",            "N",              "1,2,3",       "1",
      "12/31/29",      "7",              "Z",           "3",
      "14",            "120",            "9999",        "04/01/70",
      "C:\\BBS\\USERS", "C:\\BBS\\GEN",  "Dana Skywatch", "Janie",
      "00:05",         "Y",              "N",           "Y",
      "7",             "0",              "11/30/24",    "12:34",
      "07:00",         "32768",          "2",           "500",
      "1200",          "Looks up a lot", "0",           "4",
  };
}

std::string Door32SysText(int socket_fd) {
  return "2\r\n" + std::to_string(socket_fd) +
         "\r\n38400\r\nKestrix Test BBS\r\n7\r\nJane Observer\r\nJanie\r\n50\r\n" +
         std::to_string(kMinutesLeft) + "\r\n1\r\n3\r\n";
}

bool MakeBoard(const TempDir& dir, DropKind kind, int socket_fd) {
  const std::string drop = kind == DropKind::kDoor32Sys ? "DOOR32.SYS" : "DOOR.SYS";
  const std::string cfg = drop + "\r\n" + kBoardName + "\r\nDana\r\nSkywatch\r\n";
  const std::string demo = SourceDir() + "/demo";
  if (!dir.Write("door.cfg", cfg)) return false;
  for (const char* menu : {"main.ans", "main.asc"}) {
    std::string bytes = ReadPath(demo + "/" + menu);
    // ReadPath gives "" for an unreadable file, so a missing menu and an empty one both fail here.
    if (bytes.empty() || !dir.Write(menu, bytes)) return false;
  }
  switch (kind) {
    case DropKind::kNone: return true;
    case DropKind::kDoor32Sys: return dir.Write(drop, Door32SysText(socket_fd));
    case DropKind::kDoorSys: {
      std::string text;
      for (const std::string& line : DoorSysLines()) text += line + "\r\n";
      return dir.Write(drop, text);
    }
  }
  return false;
}

SessionOptions DoorOptions(const TempDir& dir, const std::vector<std::string>& args) {
  SessionOptions o;
  // The relative door.cfg is found because cwd is set to the board's directory.
  o.argv = {Binary("kestrix"), "door.cfg"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  return o;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A bare LF stays inside the piece before the next CR LF: "a\nb\r\nc\r\n" gives "a\nb" and the
    // marker, and "c" is dropped.
    if (end == std::string::npos || line.find('\n') != std::string::npos) {
      lines.push_back(line);
      lines.push_back("<no CR LF>");
      return lines;
    }
    lines.push_back(line);
    // Text ending in CR LF leaves at equal to the size, so no empty last line is added.
    at = end + 2;
  }
  return lines;
}

}  // namespace kx
