/*
 * Checks the wildcard rules from a table and the directory listing against real files. The listing
 * tests work in a directory under the system's temporary one, named after the process id, which is
 * emptied before and removed after each test.
 */
#include "harvester/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kx {
namespace {

TEST(WildcardMatchTest, DosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.PKT", "AB.PKT", true},          {"*.PKT", "0000ffff.pkt", true},
      {"*.PKT", "ab.pkt.old", false},     {"*.PKT", "abpkt", false},
      {"*.PKT", "AB.PKZ", false},         {"*.MO?", "0000FFFF.MO1", true},
      {"*.MO?", "0000FFFF.mo0", true},    {"*.MO?", "X.MO", true},
      {"*.MO?", "X.MON1", false},         {"*.MO?", "X.TH0", false},
      {"*.TH?", "0000FFFF.TH0", true},    {"*.FIX", "07101403.FIX", true},
      {"*.*", "anything.at.all", true},   {"A?C.*", "ABC.TXT", true},
      {"A?C.*", "AC.TXT", false},         {"*", "NODOT", true},
      {"*", "DOT.X", false},              {"*X*.PKT", "AXB.PKT", true},
  };
  // The streamed pattern and name identify the failing row, as all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kx_list_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::filesystem::path dir_;
};

TEST_F(ListFilesTest, PlainFilesOnlySorted) {
  Touch("b.pkt");
  Touch("A.PKT");
  Touch("c.txt");
  // The directory, the FIFO and both links have names that fit the pattern, so just their file
  // type can keep them out.
  std::filesystem::create_directory(dir_ / "D.PKT");
  ASSERT_EQ(mkfifo((dir_ / "E.PKT").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "A.PKT", dir_ / "L.PKT");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "M.PKT");
  // L.PKT leads to a plain file and counts when links are followed, while M.PKT dangles and is
  // left out either way. Byte order puts "b.pkt" last, since capitals sort before small letters.
  EXPECT_EQ(ListFiles(dir_.string(), "*.PKT"), (std::vector<std::string>{"A.PKT", "L.PKT", "b.pkt"}));
  EXPECT_EQ(ListFiles(dir_.string(), "*.PKT", LinkRule::kSkip), (std::vector<std::string>{"A.PKT", "b.pkt"}));
}

TEST_F(ListFilesTest, MissingDirectoryGivesNone) {
  EXPECT_TRUE(ListFiles((dir_ / "missing").string(), "*.*").empty());
}

}  // namespace
}  // namespace kx
