/*
 * Tests the archiver table in two layers. The first works on text alone: expanding templates,
 * splitting config lines and laying overrides over the defaults, with no program started. The
 * second runs real commands in a temporary directory, so zip and unzip must be installed for it to
 * pass. There the result is judged by the files left on disk and by the message of a failed run.
 */
#include "common/archiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

using Args = std::vector<std::string>;

TEST(ExpandArchiverArgsTest, PlaceholdersFillArgumentsWithoutSplitting) {
  // Blanks in all three values and the "$" signs show that each stays within one argument and that
  // no shell reads it.
  ArchiveJob job{"out dir/DATA.ZIP", {"UFO.$$$", "two words.txt"}, "/tmp/un pack"};
  ArchiveJob no_files{"A.ZIP", {}, "d"};
  struct Case {
    const char* name;
    Args templ;
    // A reference, so both jobs are declared before the table and live as long as it does.
    const ArchiveJob& job;
    Args expected;
  } cases[] = {
      {"PkzipDefault", *ArchiverTable::Defaults().Find("PKZIP"), job,
       {"zip", "-q", "-j", "-nw", "out dir/DATA.ZIP", "--", "UFO.$$$", "two words.txt"}},
      {"FilesDroppedWhenNone", {"unzip", "%ARCHIVE%", "%FILES%", "-d", "%DIR%"}, no_files,
       {"unzip", "A.ZIP", "-d", "d"}},
      {"EmbeddedFilesRepeat", {"x", "-i%FILES%"}, job, {"x", "-iUFO.$$$", "-itwo words.txt"}},
      {"EmbeddedDir", {"arj", "%DIR%/", "w=%DIR%"}, job, {"arj", "/tmp/un pack/", "w=/tmp/un pack"}},
      {"PercentPairIsLiteral", {"%%FILES%%", "100%%", "%OTHER%", "%"}, job, {"%FILES%", "100%", "%OTHER%", "%"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandArchiverArgs(c.templ, c.job), c.expected) << c.name;
}

TEST(SplitConfigWordsTest, BlanksSeparateAndQuotesKeepThem) {
  EXPECT_EQ(SplitConfigWords("  PKZIP  zip\t-q  %ARCHIVE% "), (Args{"PKZIP", "zip", "-q", "%ARCHIVE%"}));
  // Quotes may stand around a word, within it or around nothing. The last pair must still yield an
  // empty word and not vanish.
  EXPECT_EQ(SplitConfigWords("LHA \"/opt/my lha/lha\" x\"a b\"c \"\""), (Args{"LHA", "/opt/my lha/lha", "xa bc", ""}));
  EXPECT_EQ(SplitConfigWords("ARJ \"unclosed word"), (Args{"ARJ", "unclosed word"}));
  EXPECT_TRUE(SplitConfigWords("   ").empty());
}

TEST(ArchiverTableTest, DefaultsAndOverrides) {
  ArchiverTable t = ArchiverTable::Defaults();
  for (const char* name : {"PKZIP", "PKUNZIP", "LHA", "ARJ", "ZOO", "PAK", "ARC"})
    EXPECT_NE(t.Find(name), nullptr) << name;
  // SQZ has an entry with an empty template and RAR has none at all; a caller cannot tell the two
  // apart.
  EXPECT_EQ(t.Find("SQZ"), nullptr);
  EXPECT_EQ(t.Find("RAR"), nullptr);
  EXPECT_EQ((*t.Find("pkunzip"))[0], "unzip");
  EXPECT_EQ((*t.Find("ZOO"))[0], "unar");

  // Lines end in CR LF, in LF alone, or, for the last, in nothing. The exact comparisons below
  // would fail if a CR stuck to the last word of a line.
  t.ApplyConfig(
      "; the sysop's archivers\r\n"
      "# zip with maximum compression\r\n"
      "pkzip /usr/local/bin/zip -9 -q -j %ARCHIVE% %FILES%\r\n"
      "\r\n"
      "  LHA\r\n"
      "SQZ unsqz \"%ARCHIVE%\"\n"
      "RAR unrar x %ARCHIVE%");
  EXPECT_EQ(*t.Find("PKZIP"), (Args{"/usr/local/bin/zip", "-9", "-q", "-j", "%ARCHIVE%", "%FILES%"}));
  // The line held only the name, with blanks before it, and so removed the default.
  EXPECT_EQ(t.Find("LHA"), nullptr);
  EXPECT_EQ(*t.Find("SQZ"), (Args{"unsqz", "%ARCHIVE%"}));
  EXPECT_EQ(*t.Find("RAR"), (Args{"unrar", "x", "%ARCHIVE%"}));
  EXPECT_EQ((*t.Find("PKUNZIP"))[0], "unzip");  // untouched
}

class ArchiverRunTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-arc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code given, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    // Makes the directories on the way, so a test can write "work/UFO.$$$" without preparing
    // "work" first.
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // What `argv` prints on stdout.
  std::string Capture(const Args& argv) {
    int fd = open(Path("captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    o.stdoutFd = fd;
    EXPECT_TRUE(RunProcess(argv, o).Ok());
    // The child has ended by now, and the file is read back through a stream of its own.
    close(fd);
    return Read("captured");
  }

  std::string dir_;
};

TEST_F(ArchiverRunTest, ZipRoundTripKeepsTheMemberNameExactly) {
  // The explicit 12 counts three high bytes, seven characters and CR LF. Bytes above 0x7F and CR
  // LF line ends would show any text conversion on the way through the archive.
  const std::string report = std::string("\xDA\xC4\xBF report\r\n", 12) + std::string(5000, 'x') + "\xFF\r\n";
  Write("work/UFO.$$$", report);
  ArchiverTable t = ArchiverTable::Defaults();
  // Archive and member are given relative to the working directory passed last, so both are found
  // in "work".
  ArchiveResult packed = t.Run("PKZIP", {"DATA.ZIP", {"UFO.$$$"}, ""}, Path("work"));
  ASSERT_TRUE(packed.ok) << packed.message;
  // -Z1 lists bare member names, one a line, so the comparison covers the stored name and also
  // that there is only one member.
  EXPECT_EQ(Capture({"unzip", "-Z1", Path("work/DATA.ZIP")}), "UFO.$$$\n");

  // No working directory is passed here, hence the full paths. The empty file list drops its
  // argument and every member is unpacked.
  ArchiveResult unpacked = t.Run("PKUNZIP", {Path("work/DATA.ZIP"), {}, Path("out")});
  ASSERT_TRUE(unpacked.ok) << unpacked.message;
  EXPECT_EQ(Read("out/UFO.$$$"), report);
}

TEST_F(ArchiverRunTest, FailuresAreClear) {
  Write("notazip.zip", "this is not an archive");
  ArchiverTable t = ArchiverTable::Defaults();
  ArchiveResult bad = t.Run("PKUNZIP", {Path("notazip.zip"), {}, Path("out")});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("unzip: exit status"), std::string::npos) << bad.message;

  // The working directory exists but the member does not, so the failure comes from zip itself.
  ArchiveResult missing_member = t.Run("PKZIP", {"DATA.ZIP", {"NOSUCH.TXT"}, ""}, dir_);
  EXPECT_FALSE(missing_member.ok);

  t.Set("PKZIP", {"kx-no-such-zip", "%ARCHIVE%"});
  ArchiveResult absent = t.Run("PKZIP", {"DATA.ZIP", {}, ""}, dir_);
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.message, "PKZIP (kx-no-such-zip: program not found)");

  // Fails at the lookup, before any process is started.
  ArchiveResult sqz = t.Run("SQZ", {"X.SQZ", {}, dir_});
  EXPECT_FALSE(sqz.ok);
  EXPECT_NE(sqz.message.find("no archiver program"), std::string::npos) << sqz.message;
}

TEST_F(ArchiverRunTest, AnArchiverCannotWriteAFilePastTheLimit) {
  // A bomb whose directory lies: the unpacker's writes stop at the limit.
  std::string big(100000, 'b');
  // 100000 equal bytes pack into very little, so the archive is small and only the unpacked file
  // can reach the limit.
  Write("src/BIG.TMP", big);
  ArchiverTable t = ArchiverTable::Defaults();
  ASSERT_TRUE(t.Run("PKZIP", {Path("bomb.zip"), {"BIG.TMP"}, Path("src")}, Path("src")).ok);
  std::filesystem::create_directories(Path("out"));
  ArchiveJob job{Path("bomb.zip"), {}, Path("out")};
  job.fileSizeLimit = 4096;
  EXPECT_FALSE(t.Run("PKUNZIP", job, Path("out")).ok);
  std::error_code ec;
  auto size = std::filesystem::file_size(Path("out/BIG.TMP"), ec);
  // Both outcomes are right: the unpacker may have removed its partial file, which sets `ec`, or
  // left it at no more than 4096 bytes.
  EXPECT_TRUE(ec || size <= 4096u) << size;
  // Zero means no limit. The same job now succeeds, which shows that the limit alone stopped it
  // before.
  job.fileSizeLimit = 0;
  EXPECT_TRUE(t.Run("PKUNZIP", job, Path("out")).ok);
  EXPECT_EQ(Read("out/BIG.TMP"), big);
}

TEST_F(ArchiverRunTest, LoadReadsTheSysopsFileWithoutRegardToCase) {
  Write("ARCHIVERS.CFG", "PKZIP myzip %ARCHIVE% %FILES%\r\n");
  ArchiverTable t = ArchiverTable::Load(dir_);
  EXPECT_EQ(*t.Find("PKZIP"), (Args{"myzip", "%ARCHIVE%", "%FILES%"}));
  // A directory that does not exist is no error; the defaults stay.
  EXPECT_EQ((*ArchiverTable::Load(Path("nowhere")).Find("PKZIP"))[0], "zip");
}

}  // namespace
}  // namespace kx
