#include "common/line_stretches.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "common/files.h"

namespace kx {
namespace {

struct Seen {
  std::vector<std::pair<off_t, std::string>> lines;
  bool told_each = true;  // every line lay inside a stretch given before it
};

Seen ReadLines(const std::string& path, size_t block) {
  Seen seen;
  off_t stretch_at = -1;
  std::string stretch;
  ForEachLineAt(
      path,
      [&](off_t at, std::string_view text) {
        stretch_at = at;
        stretch.assign(text);
      },
      [&](off_t at, std::string_view line) {
        seen.lines.emplace_back(at, std::string(line));
        const bool inside = stretch_at >= 0 && at >= stretch_at &&
                            stretch.compare(static_cast<size_t>(at - stretch_at), line.size(), line) == 0;
        if (!inside) seen.told_each = false;
      },
      block);
  return seen;
}

// Every read size from one byte up cuts the lines and their ends at every
// place: the lines, their offsets and the stretches must not change.
TEST(LineStretchesTest, LinesAndOffsetsAreTheSameAtEveryReadSize) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kx-lines-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/text";
  const std::string text = "one\r\ntwo\nthree\rfour\r\r\nlast";
  ASSERT_TRUE(WriteFileBytes(path, text));
  const std::vector<std::pair<off_t, std::string>> want = {
      {0, "one"}, {5, "two"}, {9, "three"}, {15, "four"}, {20, ""}, {22, "last"}};
  for (size_t block = 1; block <= text.size() + 1; ++block) {
    const Seen seen = ReadLines(path, block);
    EXPECT_EQ(seen.lines, want) << "read size " << block;
    EXPECT_TRUE(seen.told_each) << "read size " << block;
  }
  EXPECT_FALSE(ForEachLineAt(path + ".none", [](off_t, std::string_view) {}, [](off_t, std::string_view) {}));
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace kx
