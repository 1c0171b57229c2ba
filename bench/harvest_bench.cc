// Writes the harvest benchmark's packet: one FTS-0001 packet from 1:2/3 to
// 1:2/4 holding N echomail messages of the area UFO, each a FIXED record
// message from and to KESTRIX with a MSGID kludge, the ten "+" lines of a
// sighting, a tear line, an origin line, SEEN-BY and PATH, as a poster's
// message arrives through an echomail processor.
//
//   harvest_bench_packet OUT.PKT N
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::string Header() {
  std::string h(58, '\0');
  Put16(h, 0, 3);      // origin node
  Put16(h, 2, 4);      // destination node
  Put16(h, 4, 2024);   // year
  Put16(h, 18, 2);     // packet type 2
  Put16(h, 20, 2);     // origin net
  Put16(h, 22, 2);     // destination net
  Put16(h, 34, 1);     // origin zone
  Put16(h, 36, 1);     // destination zone
  Put16(h, 40, 0x0100);  // capability word, byte-swapped copy
  Put16(h, 44, 0x0001);  // capability word: type 2+
  Put16(h, 46, 1);     // origin zone
  Put16(h, 48, 1);     // destination zone
  return h;
}

std::string Field(const std::string& v, size_t width) {
  std::string s = v.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string Message(long i) {
  std::string m(34, '\0');
  Put16(m, 0, 2);
  Put16(m, 2, 3);  // origin node
  Put16(m, 4, 4);  // destination node
  Put16(m, 6, 2);  // origin net
  Put16(m, 8, 2);  // destination net
  std::string date = "01 Jan 24  12:00:00";
  m.replace(14, date.size(), date);
  m += "KESTRIX";
  m += '\0';
  m += "KESTRIX";
  m += '\0';
  m += "FIXED";
  m += '\0';
  char id[64];
  snprintf(id, sizeof id, "%08lx", i);
  std::string text = "AREA:UFO\r\x01MSGID: 1:2/3 " + std::string(id) + "\r";
  const struct {
    const char* value;
    size_t width;
  } fields[10] = {{"SAUCER", 25}, {"01/20/92", 10}, {"HUNTSVILLE", 25}, {"AL", 10}, {"2:03AM", 10},
                  {"CE3", 5},     {"2", 15},        {"BUZZING", 15},    {"5 MINUTES", 15}, {nullptr, 77}};
  for (const auto& f : fields) {
    std::string v = f.value ? f.value : "SIGHTING NUMBER " + std::to_string(i);
    text += "+" + Field(v, f.width) + "\r";
  }
  text += "--- KXPOSTER 1.0\r * Origin: Bench Board (1:2/3)\rSEEN-BY: 2/3 4\r\x01PATH: 2/3\r";
  m += text;
  m += '\0';
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUT.PKT COUNT\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "wb");
  if (!f) return 1;
  std::string h = Header();
  fwrite(h.data(), 1, h.size(), f);
  long n = atol(argv[2]);
  for (long i = 0; i < n; ++i) {
    std::string m = Message(i);
    fwrite(m.data(), 1, m.size(), f);
  }
  fwrite("\0\0", 1, 2, f);
  return fclose(f) == 0 ? 0 : 1;
}
