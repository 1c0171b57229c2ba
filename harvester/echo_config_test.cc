/*
 * Checks the configuration reader on text in memory and on real files, then the rules for single
 * lines. One eleven-line sample serves both the parsing test and the file test, and tables cover
 * the yes answers and message base kinds.
 */
#include "harvester/echo_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kx {
namespace {

constexpr const char* kEleven =
    "John\r\nSmith\r\n1\r\n2\r\n3\r\nC:\\MSG\r\n5\r\ny  \r\n Y\r\n/in bound\r\nspare\r\n";

TEST(EchoConfigTest, ElevenLinesInOrder) {
  auto c = ParseEchoConfig(kEleven);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->firstName, "John");
  EXPECT_EQ(c->lastName, "Smith");
  EXPECT_EQ(c->zone + ":" + c->net + "/" + c->node, "1:2/3");
  EXPECT_EQ(c->messagePath, "C:\\MSG");
  EXPECT_EQ(c->board, "5");
  EXPECT_TRUE(EchoConfigYes(c->deleteBase));
  EXPECT_FALSE(EchoConfigYes(c->deleteExports));
  EXPECT_EQ(c->inboundPath, "/in bound");
  EXPECT_EQ(c->spare, "spare");
}

TEST(EchoConfigTest, ShortFileIsInputPastEnd) {
  EchoConfigError e;
  // Ten line ends make ten lines: no empty eleventh is counted after the last.
  EXPECT_FALSE(ParseEchoConfig("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", &e));
  EXPECT_EQ(e.code, 62);
  // Empty lines count as lines; a final line without its line end is a line.
  EXPECT_TRUE(ParseEchoConfig("\n\n\n\n\n\n\n\n\n\nlast"));
}

TEST(EchoConfigTest, MissingFileIsFileNotFound) {
  EchoConfigError e;
  EXPECT_FALSE(ReadEchoConfig("/nonexistent/echo.cfg", &e));
  EXPECT_EQ(e.code, 53);
}

TEST(EchoConfigTest, FileFoundWithoutRegardToCase) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kx_echo_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir / "echo.cfg") << kEleven;
  auto c = ReadEchoConfig((dir / "ECHO.CFG").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->board, "5");
  std::filesystem::remove_all(dir);
}

TEST(EchoConfigTest, YesRule) {
  // "YES" is no: the whole line must be a single Y.
  struct Case {
    const char* line;
    bool yes;
  } cases[] = {{"Y", true}, {"y", true}, {"y   ", true}, {" Y", false}, {"YES", false}, {"", false}, {"N", false}};
  for (const auto& c : cases) EXPECT_EQ(EchoConfigYes(c.line), c.yes) << "[" << c.line << "]";
}

TEST(EchoConfigTest, LineElevenNamesTheMessageBase) {
  using K = MessageBaseKind;
  struct Case {
    const char* line;
    std::optional<K> kind;
  } cases[] = {{"", K::kHudson},      {"HUDSON", K::kHudson}, {" hudson ", K::kHudson}, {"MSG", K::kMsg},
               {"msg  ", K::kMsg},    {"JAM", std::nullopt},  {"MSGS", std::nullopt},   {"spare", std::nullopt}};
  // The brackets make blanks in a failing line visible.
  for (const auto& c : cases) EXPECT_EQ(ParseMessageBaseKind(c.line), c.kind) << "[" << c.line << "]";
}

}  // namespace
}  // namespace kx
