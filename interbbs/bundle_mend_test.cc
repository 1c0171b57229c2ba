/*
 * Checks which names count as bundles, then runs the mending pass on real zip archives. The second
 * test writes packets to pkt, zips them into three bundles in out, calls MendBundleDirs once and
 * judges the result by the archives' contents, the log text and the files that remain. It needs
 * the zip and unzip programs.
 */
#include "interbbs/bundle_mend.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/process.h"
#include "common/zip_directory.h"
#include "harvester/packet_fixture.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

using fixture::Message;
using fixture::PacketBytes;

TEST(BundleMendTest, NamesOfBundles) {
  for (const char* name : {"6b3bb513.su1", "0000ABCD.MO0", "6b3bb513.fra"}) EXPECT_TRUE(IsBundleName(name)) << name;
  // Each name fails in its own way: no such day, seven hex digits, nothing after the day, a
  // packet, a g among the hex digits, a flow file.
  for (const char* name : {"6b3bb513.xx1", "6b3bb51.su1", "6b3bb513.su", "6b3bb513.pkt", "6b3bg513.su1", "a.flo"})
    EXPECT_FALSE(IsBundleName(name)) << name;
}

// A bundle from the tosser: whole, cut and empty packets zipped together; the
// cut one goes back mended, the empty one is taken out, the whole one is kept.
TEST(BundleMendTest, TornPacketsInABundleAreMendedOrTakenOut) {
  TestDir t;
  const std::vector<Message> two = {{"KESTRIX", "A", "FIXED", "first\r"}, {"KESTRIX", "B", "FIXED", "second\r"}};
  const std::string whole = PacketBytes(two);
  const std::string open = PacketBytes(two, false);
  ASSERT_TRUE(t.Write("pkt/00000001.pkt", whole));
  // Losing the last three bytes tears the second message, so only the first can be saved;
  // back/00000002.pkt is later compared with a packet of that one message.
  ASSERT_TRUE(t.Write("pkt/00000002.pkt", open.substr(0, open.size() - 3)));
  ASSERT_TRUE(t.Write("pkt/00000003.pkt", ""));
  ASSERT_TRUE(t.Write("pkt/00000004.pkt", whole.substr(0, 58)));
  ASSERT_TRUE(t.Write("out/.keep", ""));
  const std::string bundle = t.Path("out/6b3bb513.su1");
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", bundle, t.Path("pkt/00000001.pkt"), t.Path("pkt/00000002.pkt"),
                          t.Path("pkt/00000003.pkt"), t.Path("pkt/00000004.pkt")})
                  .Ok());
  const std::string unchanged = t.Path("out/6b3bb514.mo0");
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", unchanged, t.Path("pkt/00000001.pkt")}).Ok());
  const std::string before = t.Read("out/6b3bb514.mo0");
  const std::string emptied = t.Path("out/6b3bb515.tu0");
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", emptied, t.Path("pkt/00000003.pkt")}).Ok());

  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(MendBundleDirs({t.Path("out")}, t.Path("bad"), log), 0);
  // A stream just written to must be repositioned before it is read.
  std::rewind(log);
  char buf[8192] = {};
  std::string text(buf, std::fread(buf, 1, sizeof buf - 1, log));
  std::fclose(log);

  std::string why;
  auto members = ReadZipDirectory(bundle, &why);
  ASSERT_TRUE(members) << why;
  std::vector<std::string> names;
  for (const ZipMember& m : *members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"00000001.pkt", "00000002.pkt"})) << text;
  ASSERT_TRUE(RunProcess({"unzip", "-o", "-j", "-q", bundle, "-d", t.Path("back")}).Ok());
  EXPECT_EQ(t.Read("back/00000001.pkt"), whole);
  EXPECT_EQ(t.Read("back/00000002.pkt"), PacketBytes({two[0]}));
  // Compared byte for byte, so rezipping the same packet with other archive details would fail
  // too.
  EXPECT_EQ(t.Read("out/6b3bb514.mo0"), before);
  EXPECT_NE(text.find("00000002.pkt was not whole"), std::string::npos) << text;
  EXPECT_NE(text.find("00000003.pkt was not whole: empty; taken out"), std::string::npos) << text;
  EXPECT_NE(text.find("00000004.pkt was not whole"), std::string::npos) << text;
  // Packet 1 is also in the unchanged bundle, so this covers the whole packets of both.
  EXPECT_EQ(text.find("00000001.pkt"), std::string::npos) << text;
  EXPECT_EQ(text.find("6b3bb514"), std::string::npos) << text;
  EXPECT_FALSE(t.Exists("out/6b3bb515.tu0")) << "a bundle with no packet left is removed\n" << text;
}

}  // namespace
}  // namespace kx
