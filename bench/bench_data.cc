/*
 * Generates the files that the benchmarked programs and their peers read. The large writers build
 * one record or message at a time and hand it to a BlockWriter, whose Close gives the verdict on
 * the whole file, while the small configuration and query files are written in one piece by
 * WriteText. Two forms are derived from a finished sighting file, so WriteSightings has to run
 * before WriteSightingLines and WriteQuickScanRows. Varied content comes from a Dice that each
 * generator starts afresh.
 */
#include "bench/bench_data.h"

#include <cstdio>
#include <iterator>
#include <fstream>

#include "common/freeform.h"
#include "common/sighting.h"
#include "door/read_sightings.h"

namespace kx {
namespace {

constexpr size_t kBlock = 1 << 20;

// A small linear congruential generator: the same boards on every machine.
class Dice {
 public:
  // The seed wraps at 32 bits and bits 16 to 30 are returned, so results run from 0 to 32767. The
  // first is 21468, and 21468 % 12 = 0 makes the first sighting's shape "Saucer".
  uint32_t Next() { return seed_ = seed_ * 1103515245u + 12345u, (seed_ >> 16) & 0x7fff; }
  const char* Pick(const char* const* words, size_t n) { return words[Next() % n]; }

 private:
  uint32_t seed_ = 12345;
};

// Buffers writes to a file in 1 MiB blocks.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  void Add(const std::string& bytes) {
    block_ += bytes;
    // A block may pass the limit by part of its last record: at 207 bytes each, the flush comes
    // after 5,066 records, with 1,048,662 bytes.
    if (block_.size() >= kBlock) Flush();
  }
  // Must be called: there is no flush on destruction, so the last partial block would be lost. A
  // failed open or write leaves the stream in a failed state, and it is reported here.
  bool Close() {
    Flush();
    out_.close();
    return static_cast<bool>(out_);
  }

 private:
  void Flush() {
    out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
    block_.clear();
  }
  std::ofstream out_;
  std::string block_;
};

// Stores v low byte first, so 2024 (0x07E8) becomes E8 07. The string must already reach past at +
// 1, since nothing here grows it.
void Put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string PacketHeader() {
  std::string h(58, '\0');
  Put16(h, 0, 3);        // origin node
  Put16(h, 2, 4);        // destination node
  Put16(h, 4, 2024);     // year
  Put16(h, 18, 2);       // packet type 2
  Put16(h, 20, 2);       // origin net
  Put16(h, 22, 2);       // destination net
  Put16(h, 34, 1);       // origin zone
  Put16(h, 36, 1);       // destination zone
  // Readers of type 2+ packets compare this copy with the word at 44 before they use the extra
  // zone fields, so change both together.
  Put16(h, 40, 0x0100);  // capability word, byte-swapped copy
  Put16(h, 44, 0x0001);  // capability word: type 2+
  Put16(h, 46, 1);       // origin zone
  Put16(h, 48, 1);       // destination zone
  return h;
}

// One FIXED record message as a poster's message arrives through an echomail
// processor: MSGID, the ten "+" lines, tear and origin lines, SEEN-BY and PATH.
std::string PacketMessage(int64_t i) {
  std::string m(34, '\0');
  Put16(m, 0, 2);
  Put16(m, 2, 3);  // origin node
  Put16(m, 4, 4);  // destination node
  Put16(m, 6, 2);  // origin net
  Put16(m, 8, 2);  // destination net
  const std::string date = "01 Jan 24  12:00:00";
  // The date's 19 characters fill bytes 14 to 32 and leave byte 33 as its closing NUL.
  m.replace(14, date.size(), date);
  // The NULs are added as single characters because one inside a literal would end the string
  // there.
  m += std::string("KESTRIX") + '\0' + "KESTRIX" + '\0' + "FIXED" + '\0';
  char id[32];
  std::snprintf(id, sizeof id, "%08llx", static_cast<unsigned long long>(i));
  std::string text = "AREA:UFO\r\x01MSGID: 1:2/3 " + std::string(id) + "\r";
  const struct {
    const char* value;
    size_t width;
  } fields[10] = {{"SAUCER", 25}, {"01/20/92", 10}, {"HUNTSVILLE", 25}, {"AL", 10}, {"2:03AM", 10},
                  {"CE3", 5},     {"2", 15},        {"BUZZING", 15},    {"5 MINUTES", 15}, {nullptr, 77}};
  // The ten widths add up to 207, the size of one sighting record. The null entry stands for the
  // comment, which carries the message number.
  for (const auto& f : fields) {
    const std::string v = f.value ? f.value : "SIGHTING NUMBER " + std::to_string(i);
    text += "+" + FitField(v, f.width) + "\r";
  }
  text += "--- KXPOSTER 1.0\r * Origin: Bench Board (1:2/3)\rSEEN-BY: 2/3 4\r\x01PATH: 2/3\r";
  return m + text + '\0';
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The last line gets its CR LF too, and an empty string becomes a blank line.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

bool WriteSightings(const std::string& path, int64_t count, const PlantFn& plant) {
  // As a board's records read: typed in any case, places abroad with their
  // CP437 letters, and words in the cities and comments that the searches
  // pass over (the letters of every field, not only the searched ones).
  static const char* const kShapes[] = {"Saucer", "DISC",   "light",    "Cigar", "TRIANGLE", "oval",
                                        "Sphere", "boomerang", "Fireball", "CHEVRON", "Orb",   "cylinder"};
  // A hex escape takes in every hex digit after it, so "\x82" is cut off from "bec" to keep the b
  // out of it.
  static const char* const kStates[] = {"AL", "mn", "Tx", "AZ", "nv", "CA", "Ohio", "WA",
                                        "England", "Qu\x82" "bec", "Bayern", "M\x82xico"};
  static const char* const kClasses[] = {"NL", "dd", "RV", "CE1", "ce2", "CE3"};
  static const char* const kCities[] = {"Phoenix",    "Huntsville", "Minneapolis", "M\x81nchen", "Z\x81rich",
                                        "Montr\x82" "al", "Malm\x94",    "Roswell",     "Sedona",    "Leeds",
                                        "Norwich",    "K\x94ln",    "Sevilla",     "Dallas"};
  static const char* const kSeen[] = {"bright light over the field", "seen from the road", "hovered, then went east",
                                      "no sound at all",             "Whole family saw it", "Orange glow, then gone",
                                      "moved against the wind",      "Three lights",        "pulsing red and green",
                                      "seen near the lake"};
  static const char* const kSounds[] = {"NONE", "hum", "Buzzing", "whistle"};
  BlockWriter out(path);
  Dice dice;
  for (int64_t n = 0; n < count; ++n) {
    SightingRecord r;
    r.shape = dice.Pick(kShapes, std::size(kShapes));
    // Months 10 to 12, days 10 to 27 and years 70 to 99 have two digits without padding, so the
    // date is 8 characters long. The minutes below start at 10 for the same reason.
    r.dateSighted = std::to_string(10 + dice.Next() % 3) + "/" + std::to_string(10 + dice.Next() % 18) + "/" +
                    std::to_string(70 + dice.Next() % 30);
    r.cityCounty = std::string(dice.Pick(kCities, std::size(kCities))) + " " + std::to_string(dice.Next() % 100);
    r.state = dice.Pick(kStates, std::size(kStates));
    r.timeSighted = std::to_string(1 + dice.Next() % 12) + ":" + std::to_string(10 + dice.Next() % 50) + "PM";
    r.hynekClass = dice.Pick(kClasses, std::size(kClasses));
    r.witnesses = std::to_string(1 + dice.Next() % 9);
    r.sound = dice.Pick(kSounds, std::size(kSounds));
    r.duration = std::to_string(1 + dice.Next() % 59) + " minutes";
    r.comments = "Record " + std::to_string(n + 1) + ": " + dice.Pick(kSeen, std::size(kSeen));
    // An empty PlantFn tests false. Planting draws nothing from the dice, so boards of one size
    // with and without planted words differ only in those comments.
    if (plant) {
      const std::string extra = plant(n);
      if (!extra.empty()) r.comments += " " + extra;
    }
    out.Add(PackSighting(r));
  }
  return out.Close();
}

bool WriteSightingLines(const std::string& from, const std::string& to) {
  BlockWriter out(to);
  bool ok = ForEachSighting(from, [&](int64_t, std::string_view bytes) {
    out.Add(std::string(bytes) + "\n");
    return true;
  });
  // Close comes first so that the last block is written out even when reading stopped early.
  return out.Close() && ok;
}

bool WriteQuickScanRows(const std::string& from, const std::string& to) {
  BlockWriter out(to);
  bool ok = ForEachSighting(from, [&](int64_t, std::string_view bytes) {
    out.Add(QuickScanRow(bytes) + "\r\n");
    return true;
  });
  return out.Close() && ok;
}

bool WriteFreeForm(const std::string& path, int64_t count, const PlantFn& plant) {
  static const char* const kWords[] = {"DISC", "SAUCER", "LIGHT", "CIGAR", "ORB",
                                       "TRIANGLE", "FIREBALL", "OVAL", "CHEVRON", "BOOMERANG"};
  BlockWriter out(path);
  Dice dice;
  for (int64_t n = 0; n < count; ++n) {
    std::vector<std::string> body;
    for (int q = 0; q < 4; ++q) {
      body.push_back("*");
      body.push_back("Question " + std::to_string(q + 1) + "?");
      body.push_back("");
      // The 10 is the length of kWords and has to change with it.
      body.push_back(std::string("|ANSWER >| }") + dice.Pick(kWords, 10) + " SEEN OVER THE FIELD}");
    }
    if (plant) {
      const std::string extra = plant(n);
      // The loop ends on an answer, so body.back() is the fourth one; the planted words replace it
      // whole instead of being added to it.
      if (!extra.empty()) body.back() = "|ANSWER >| }" + extra + "}";
    }
    out.Add(CrLf(FreeFormRecordLines("CALLER " + std::to_string(n + 1), "03-14-1996 10:00:00", "Bench Board", body)));
  }
  return out.Close();
}

bool WritePacket(const std::string& path, int64_t count) {
  BlockWriter out(path);
  out.Add(PacketHeader());
  for (int64_t i = 0; i < count; ++i) out.Add(PacketMessage(i));
  // A zero word where the next message's type would stand ends the packet. With a count of 0 the
  // file is 58 + 2 = 60 bytes.
  out.Add(std::string(2, '\0'));
  return out.Close();
}

bool WriteDoorFiles(const std::string& dir) {
  // DOOR.SYS is read by line position, so adding or dropping an entry shifts the meaning of those
  // after it.
  const std::vector<std::string> door_sys = {
      "COM1:", "38400", "8", "3", "38400", "N", "N", "Y", "N", "Bench Caller", "Phoenix, AZ",
      "602-555-0100", "602-555-0101", "SECRET", "50", "12", "12/01/24", "12:30", "240", "GR", "25", "N",
      "1,2,3", "1", "12/31/29", "7", "Z", "3", "14", "120", "9999", "04/01/70", "C:\\BBS\\USERS",
      "C:\\BBS\\GEN", "Bench Sysop", "Bench", "00:05", "Y", "N", "Y", "7", "0", "11/30/24", "12:34",
      "07:00", "32768", "2", "500", "1200", "", "0", "4"};
  return WriteText(dir + "/door.cfg", "DOOR.SYS\r\nBench Board\r\nBench\r\nSysop\r\n") &&
         WriteText(dir + "/DOOR.SYS", CrLf(door_sys)) &&
         WriteText(dir + "/main.asc", "Fixed Form UFO Database Area\r\n");
}

bool WriteEchoConfig(const std::string& dir, const std::string& inbound) {
  return WriteText(dir + "/echo.cfg", CrLf({"Bench", "Sysop", "1", "2", "4", "msg", "1", "N", "N", inbound, "x"}));
}

bool WriteMailConfig(const std::string& dir, const std::string& net, const std::string& inbound) {
  // The paths are stored as given. AnswerCommand recreates data, net and in under the same names,
  // so this file stays right from run to run.
  return WriteText(dir + "/MAIL.CFG", CrLf({"Bench", "1", "234", "56", "0", dir, net, inbound})) &&
         WriteText(dir + "/node.dat", CrLf({"1", "234", "57", "0"}));
}

std::string QueryKey(int i) {
  char key[16];
  // The closing Q keeps one key from being found inside another: KEY100Q is not part of KEY1000Q,
  // though KEY100 would be. The buffer holds even the longest int, 15 characters and the NUL.
  std::snprintf(key, sizeof key, "KEY%03dQ", i);
  return key;
}

bool WriteQueries(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Q%05d.UQU", i);
    // Files and keys count from 0 but the third line from 1: query 0 is Q00000.UQU with 1 there
    // and KEY000Q last.
    const std::string text = CrLf({"1", "100", std::to_string(i + 1), "0", "CALLER " + std::to_string(i),
                                   "Kestrix Network", "03-14-1996 at 09:00:00", QueryKey(i)});
    if (!WriteText(dir + name, text)) return false;
  }
  return true;
}

}  // namespace kx
