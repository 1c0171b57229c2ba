/*
 * Checks the directory reader against an archive built by the real zip program. The fixture writes
 * two files of known size, zips them and keeps the archive both on disk and in zip_. One test
 * reads it by path; the other alters copies of the bytes and parses those.
 */
#include "common/zip_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A real ZIP of two members, made with Info-ZIP zip.
class ZipDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so machines without zip report a
    // skip rather than a failure.
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
    char tmpl[] = "/tmp/kx_zipdir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/UFO.TMP", std::ios::binary) << std::string(5000, 'u');
    std::ofstream(dir_ + "/SEENBY.DAT", std::ios::binary) << "1\r\n234\r\n56\r\n0\r\n";
    // With -j the members are stored without their directory, which is why the tests expect bare
    // names.
    ASSERT_TRUE(
                RunProcess({"zip", "-q", "-j", dir_ + "/b.zip", dir_ + "/UFO.TMP", dir_ + "/SEENBY.DAT"}).Ok());
    std::ifstream in(dir_ + "/b.zip", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    zip_ = ss.str();
  }
  void TearDown() override {
    // TearDown also runs after a skip, when dir_ is still empty and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string dir_, zip_;
};

TEST_F(ZipDirectoryTest, ListsTheMembersAndTheirSizes) {
  std::string why;
  auto members = ReadZipDirectory(dir_ + "/b.zip", &why);
  ASSERT_TRUE(members) << why;
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].name, "UFO.TMP");
  // A run of 5000 equal bytes compresses well, so this would fail if the compressed size were
  // returned.
  EXPECT_EQ((*members)[0].size, 5000u);
  EXPECT_EQ((*members)[1].name, "SEENBY.DAT");
  EXPECT_EQ((*members)[1].size, 15u);
}

TEST_F(ZipDirectoryTest, DamagedArchivesAreErrorsNeverCrashes) {
  // The inner search finds the end record and the outer one the last entry before it, that of
  // SEENBY.DAT.
  const size_t dir_at = zip_.rfind(std::string("PK\x01\x02", 4), zip_.rfind(std::string("PK\x05\x06", 4)));
  ASSERT_NE(dir_at, std::string::npos);
  std::string lying = zip_;
  // The last entry claims 4 GiB - 2 bytes: the size is what the directory says.
  lying[dir_at + 24] = '\xFE', lying[dir_at + 25] = lying[dir_at + 26] = lying[dir_at + 27] = '\xFF';
  std::string why;
  auto lied = ParseZipDirectory(lying, &why);
  ASSERT_TRUE(lied) << why;
  // One below the 0xFFFFFFFF mark for an unknown size, so it is reported as it stands.
  EXPECT_EQ((*lied)[1].size, 0xFFFFFFFEu);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string bad_offset = zip_, bad_count = zip_, bad_name = zip_;
  const size_t end = zip_.rfind(std::string("PK\x05\x06", 4));
  // Makes the offset at least 0x7F0000FF, far beyond this small archive.
  bad_offset[end + 16] = '\xFF', bad_offset[end + 19] = '\x7F';
  // Claims 9 entries where 2 exist, so the third pass finds no room for another header.
  bad_count[end + 10] = '\x09';
  // A name length of 65535 carries the last entry past the directory's end.
  bad_name[dir_at + 28] = '\xFF', bad_name[dir_at + 29] = '\xFF';
  const Case cases[] = {
      {"empty", ""},
      {"not a ZIP", std::string(300, 'Z')},
      {"cut before its end record", zip_.substr(0, zip_.size() - 10)},
      {"directory offset past the file", bad_offset},
      {"more entries than the directory holds", bad_count},
      {"a name running past the directory", bad_name},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseZipDirectory(c.bytes, &why)) << c.what;
}

}  // namespace
}  // namespace kx
