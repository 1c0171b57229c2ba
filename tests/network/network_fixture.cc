/*
 * Plays a caller at the door, waiting for each expected text before sending the next keys so that
 * input does not run ahead of the screen. EnterSighting makes a whole visit: ToMainMenu starts the
 * session, the answers are typed and saved, and QuitFromMainMenu checks for exit code 0. The other
 * helpers need no session.
 */
#include "tests/network/network_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/le.h"

namespace kx {
const std::vector<std::string> kSightingPrompts = {
    "Enter Shape of UFO", "Date UFO Sighted",    "City or County", "State or Area",        "Time of Sighting",
    "Hynek Classification", "Number of Witnesses", "Sound-",         "Duration of Sighting", "Comments: Maximum"};

const std::vector<std::string> kTyped = {"Cigar with lights", "03/14/95", "Huntsville", "al", "9:45pm",
                                         "ce2", "three", "hum", "2 minutes", "drifted over the river, then gone"};

bool Have(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

int LocalMessages(const FtnBoard& x) {
  int n = 0;
  for (const std::string& name : x.MailNames("netmail", "*.msg")) {
    std::string b = x.ReadMail("netmail/" + name);
    // The attribute word is at offset 186 of the 190-byte message header, low byte first, so
    // 0x0100 is bit 0 of byte 187. A shorter file is not counted.
    if (b.size() >= 190 && (LeU16(b, 186) & 0x0100) != 0) ++n;
  }
  return n;
}

void ToMainMenu(Session& s, const TempDir& data, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"/FD"};
  args.insert(args.end(), words.begin(), words.end());
  ASSERT_TRUE(s.Start(DoorOptions(data, args))) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
}

void QuitFromMainMenu(Session& s) {
  ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
  s.Send("7");
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
}

void EnterSighting(const TempDir& data, const std::vector<std::string>& words,
                   const std::vector<std::string>& typed) {
  Session s;
  ToMainMenu(s, data, words);
  // A failed ASSERT in ToMainMenu returns from that function only; without this check the keys
  // would go to a door not at its menu.
  if (testing::Test::HasFatalFailure()) return;
  s.Send("2");
  ASSERT_TRUE(s.WaitFor("Quit to Main Menu", kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  // Answer i goes to prompt i, so typed may hold at most ten entries.
  for (size_t i = 0; i < typed.size(); ++i) {
    ASSERT_TRUE(s.WaitFor(kSightingPrompts[i], kWaitMs)) << s.Caller().Dump();
    s.Send(typed[i] + "\r");
  }
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
  s.Send("s\r");
  ASSERT_TRUE(s.WaitForOutput("Saving...........", kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.WaitFor("Quit to Main Menu", kWaitMs)) << s.Caller().Dump();
  s.Send("7");
  QuitFromMainMenu(s);
}

}  // namespace kx
