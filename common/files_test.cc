/*
 * Exercises the file helpers against real files: path lookup that ignores case, the permission
 * bits of new and replaced files, and line splitting. The path and mode tests share a fixture that
 * makes a temporary directory the working directory, so they can use bare relative names. The
 * splitting test is a table of inputs and expected lines and touches no file.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/export.h"
#include "common/sighting.h"
#include "common/text.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary directory.
class ResolvePathTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template is a mutable string and holds the real
    // directory name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kx-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it. The error_code overload keeps a failed removal from
    // throwing.
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Creates the file under exactly this name (WriteFileBytes would find another case).
  static void Touch(const std::string& path, const std::string& bytes = "x") {
    // The stream is a temporary, so the bytes are flushed and the file closed by the end of this
    // statement.
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_TRUE(fs::exists(path)) << path;
  }

  fs::path dir_, old_;
};

TEST_F(ResolvePathTest, FindsANameInAnyCase) {
  Touch("ufo.tmp");
  EXPECT_EQ(ResolvePath("UFO.TMP"), "ufo.tmp");
  EXPECT_EQ(ResolvePath("Ufo.Tmp"), "ufo.tmp");
  EXPECT_EQ(ReadFileBytes("UFO.TMP"), "x");
}

TEST_F(ResolvePathTest, ResolvesEveryComponentOfAnUpperCasedPath) {
  fs::create_directories("sub/deeper");
  Touch("sub/deeper/door.sys");
  const std::string real = (dir_ / "sub/deeper/door.sys").string();
  // Upper changes the temporary directory's own components too, so the lookup has to succeed from
  // the root down, not just in the last name.
  EXPECT_EQ(ResolvePath(Upper(real)), real);
  EXPECT_EQ(ResolvePath("SUB\\DEEPER\\DOOR.SYS"), "sub/deeper/door.sys");  // DOS separators too
  EXPECT_TRUE(PlainFileExists(Upper(real)));
}

TEST_F(ResolvePathTest, AnExactNameWinsOverAnotherCase) {
  Touch("ufo.tmp", "lower");
  // Needs a case-sensitive file system; elsewhere this call would overwrite the first file.
  Touch("UFO.TMP", "upper");
  EXPECT_EQ(ReadFileBytes("UFO.TMP"), "upper");
  EXPECT_EQ(ReadFileBytes("ufo.tmp"), "lower");
}

TEST_F(ResolvePathTest, AMissingNameKeepsItsCaseInsideTheFoundDirectory) {
  fs::create_directory("sub");
  EXPECT_EQ(ResolvePath("SUB/NEW.FIX"), "sub/NEW.FIX");  // a new file lands in the existing directory
  EXPECT_EQ(ResolvePath("NONE\\NEW.FIX"), "NONE/NEW.FIX");
  EXPECT_FALSE(PlainFileExists("sub"));
}

// A board shared by a group runs with umask 002: every data file the programs
// make must be writable by the group, and a replaced file keeps its own mode.
TEST_F(ResolvePathTest, NewDataFilesTakeTheirModeFromTheUmask) {
  const std::pair<const char*, std::function<bool(const std::string&)>> kWriters[] = {
      {"WriteFileBytes", [](const std::string& p) { return WriteFileBytes(p, "x"); }},
      {"AppendFileBytes", [](const std::string& p) { return AppendFileBytes(p, "x"); }},
      {"ReplaceFileBytes", [](const std::string& p) { return ReplaceFileBytes(p, "x"); }},
      {"AppendSighting", [](const std::string& p) { return AppendSighting(p, SightingRecord{}); }},
      {"AppendExportLines", [](const std::string& p) { return AppendExportLines(p, {"x"}); }},
  };
  const mode_t old_mask = umask(0);
  for (mode_t mask : {mode_t{002}, mode_t{027}}) {
    umask(mask);
    EXPECT_EQ(CurrentUmask(), mask);
    for (const auto& [name, write] : kWriters) {
      // One name per writer and mask, so each call creates a file instead of reusing one.
      // to_string prints decimal: mask 027 gives the suffix 23.
      const std::string path = std::string(name) + std::to_string(mask);
      ASSERT_TRUE(write(path)) << name;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
      // 07777 strips the file type bits. Mask 002 leaves 0664 and mask 027 leaves 0640.
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name << " under umask 0" << std::oct << mask;
    }
  }
  // With no mask a newly made file would get 0666, so finding 0640 below shows that the mode came
  // from the replaced file.
  umask(0);
  Touch("kept");
  ASSERT_EQ(chmod("kept", 0640), 0);
  ASSERT_TRUE(ReplaceFileBytes("kept", "new"));
  struct stat st;
  ASSERT_EQ(stat("kept", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode";
  umask(old_mask);
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

TEST(SplitLinesTest, AcceptsEveryLineEnd) {
  // A CR takes a directly following LF with it: in "a\r\r\nb" the first CR ends "a" and the CR LF
  // ends an empty line. A final line end adds no extra line.
  const SplitCase cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR", "a\rb\r", {"a", "b"}},
      {"mixed", "a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"empty lines kept", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"one line end", "\r\n", {""}},
      {"nothing", "", {}},
      {"blanks kept", " a \r\n", {" a "}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.name;
}

}  // namespace
}  // namespace kx
