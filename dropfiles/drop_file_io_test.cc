/*
 * Checks the text test on byte strings, and the read and the rewrite against real files, FIFOs,
 * directories and links. The file tests walk a table of cases and clear the previous case's files
 * before making their own. The read and refusal tests make door.sys but ask for DOOR.SYS, which
 * also exercises the lookup without regard to case.
 */
#include "dropfiles/drop_file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dropfiles/pcboard_fixture.h"
#include "framework/errors.h"

namespace kx {
namespace {

using pcbtest::TempDirTest;

class DropFileIoTest : public TempDirTest {};

// A case that is expected to read has number 0 and an empty detail, the values of an untouched
// DropFileProblem.
struct ReadCase {
  const char* name;
  std::function<void()> make;  // makes DOOR.SYS
  int number;                  // 0: read
  const char* detail;
};

TEST(TextProblemTest, ANulOrManyControlBytesAreNoText) {
  using namespace std::string_literals;
  const std::string line = "COM1:\r\n38400\r\n";  // 14 bytes
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;
  };
  // The stray byte is one in 55 (32 <= 55, text); the last case has two in 16 (64 > 16, not text).
  // The s suffix keeps the NUL, which would otherwise end the literal at once.
  const Case cases[] = {
      {"plain lines", line + line, ""},
      {"TAB, FF, ESC and ^Z are text", "A\tB\fC\x1b[1mD\x1a"s + line, ""},
      {"one stray byte in a name", std::string(40, 'x') + "\x01" + line, ""},
      {"a NUL", line + "\0"s + line, "is not a text file (the byte 0x00 at offset 14)"},
      {"many control bytes", line + "\x02\x03", "is not a text file (the byte 0x02 at offset 14)"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextProblem(c.bytes), c.problem) << c.name;
}

TEST_F(DropFileIoTest, OnlyAPlainFileOfItsSizeIsRead) {
  // The limit passed below is 100, so 100 bytes must pass and 101 fail. With no writer on the
  // FIFO, a blocking open would hang the test rather than fail it. The link to /dev/null shows
  // that the kind is taken from what the link leads to.
  const ReadCase cases[] = {
      {"plain", [] { pcbtest::WriteFile("door.sys", "COM1:\r\n"); }, 0, ""},
      {"at the limit", [] { pcbtest::WriteFile("door.sys", std::string(100, 'x')); }, 0, ""},
      {"one byte over", [] { pcbtest::WriteFile("door.sys", std::string(101, 'x')); }, 75,
       "is 101 bytes, more than such a drop file can be (100)"},
      {"missing", [] {}, 53, "No such file or directory"},
      {"a FIFO with no writer", [] { ASSERT_EQ(mkfifo("door.sys", 0644), 0); }, 75, "is a FIFO, not a plain file"},
      {"a directory", [] { ASSERT_EQ(mkdir("door.sys", 0755), 0); }, 75, "is a directory, not a plain file"},
      {"a device", [] { ASSERT_EQ(symlink("/dev/null", "door.sys"), 0); }, 75, "is a device, not a plain file"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes a directory as well as a file, accepts a missing name, and deletes a link itself, not
    // the device behind it.
    std::filesystem::remove_all("door.sys");
    c.make();
    std::string bytes;
    DropFileProblem problem;
    bool ok = ReadWholeDropFile("DOOR.SYS", 100, &bytes, &problem);
    EXPECT_EQ(ok, c.number == 0);
    EXPECT_EQ(problem.number, c.number);
    EXPECT_EQ(problem.detail, c.detail);
  }
}

struct stat StatOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0);
  return st;
}

TEST_F(DropFileIoTest, TheWriteBackKeepsTheFilesModeAndAThroughALinkIsInPlace) {
  struct Case {
    const char* name;
    bool throughLink;
    std::string before, after;
  };
  // Both routes run with a file that shrinks from 17 to 5 bytes and one that grows from 5 to 22,
  // since the in-place route cuts the one and extends the other.
  const Case cases[] = {
      {"replaced, shorter", false, "LONGER OLD TEXT\r\n", "NEW\r\n"},
      {"replaced, longer", false, "OLD\r\n", "MUCH LONGER NEW TEXT\r\n"},
      {"in place through a link, shorter", true, "LONGER OLD TEXT\r\n", "NEW\r\n"},
      {"in place through a link, longer", true, "OLD\r\n", "MUCH LONGER NEW TEXT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("node");
    ASSERT_EQ(mkdir("node", 0755), 0);
    pcbtest::WriteFile("node/door.sys", c.before);
    // 0640 differs from the 0600 that mkostemp gives a new copy, so a lost fchmod shows up in the
    // st_mode check.
    ASSERT_EQ(chmod("node/door.sys", 0640), 0);
    const char* named = c.throughLink ? "link.sys" : "node/door.sys";
    // The link exists only after a case that made one, so the result is not checked.
    unlink("link.sys");
    if (c.throughLink) {
      ASSERT_EQ(symlink("node/door.sys", "link.sys"), 0);
    }
    const struct stat before = StatOf("node/door.sys");
    RewriteDropFile(named, c.after, 31);
    EXPECT_EQ(pcbtest::FileOrEmpty("node/door.sys"), c.after);
    const struct stat after = StatOf("node/door.sys");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (c.throughLink) {
      // A copy renamed over the file would have brought a new inode.
      EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
      struct stat link {};
      ASSERT_EQ(lstat("link.sys", &link), 0);
      EXPECT_TRUE(S_ISLNK(link.st_mode)) << "a link stays a link";
    }
    // The directory held only door.sys, so a second entry would be a temporary copy neither
    // renamed nor removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("node"), std::filesystem::directory_iterator()), 1)
        << "no copy left beside it";
  }
}

TEST_F(DropFileIoTest, ARefusedWriteBackIsErrorSeventyFiveAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* detail;
    const char* leftAs;  // the file's contents afterwards, when it is a file
  };
  const Case cases[] = {
      {"read-only", [] {
         pcbtest::WriteFile("door.sys", "OLD\r\n");
         // RewriteDropFile looks at the write bits, so this case is refused even when the tests
         // run as root.
         ASSERT_EQ(chmod("door.sys", 0444), 0);
       },
       "the drop file is read-only", "OLD\r\n"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("door.sys", 0644), 0); }, "is a FIFO, not a plain file", nullptr},
      {"a directory", [] { ASSERT_EQ(mkdir("door.sys", 0755), 0); }, "is a directory, not a plain file", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("door.sys");
    c.make();
    try {
      RewriteDropFile("DOOR.SYS", "NEW\r\n", 31);
      ADD_FAILURE() << "written";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), 75);
      EXPECT_EQ(e.location(), 31);
      EXPECT_EQ(e.detail(), c.detail);
      // The error carries the path as the caller gave it, not the resolved door.sys.
      EXPECT_EQ(e.file(), "DOOR.SYS");
    }
    // leftAs is null for the FIFO and the directory, which have no contents to compare.
    if (c.leftAs) {
      EXPECT_EQ(pcbtest::FileOrEmpty("door.sys"), c.leftAs);
    }
  }
}

}  // namespace
}  // namespace kx
