// Fuzzes the archive's record pages and index: random bytes as a free-form
// record's lines, a journal, a fixed-form record and a text to index. No
// input may bring markup or a script string's end into a page.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/sighting.h"
#include "door/publish_html.h"
#include "door/publish_index.h"
#include "door/publish_record.h"

namespace {

// Stops the run when a page holds markup that came from its input.
void CheckPage(const std::string& page) {
  for (const char* bad : {"<script", "<img", "<svg", "<iframe"})
    if (page.find(bad) != std::string::npos) std::abort();
}

}  // namespace

// The first byte chooses --with-names; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> lines = kx::SplitLines(text);
  const std::string id(64, '0');
  CheckPage(kx::FreeFormPage(lines, id, data[0] & 1));
  int64_t articles = 0;
  CheckPage(kx::JournalPage(lines, &articles));
  CheckPage(kx::SightingPage(kx::UnpackSighting(text), id, {}));
  std::vector<std::string> words;
  kx::IndexWords(text, words);
  for (const std::string& w : words) {
    const std::string js = kx::JsString(w);
    if (js.find_first_of("<>&\n") != std::string::npos) std::abort();
  }
  const std::string quoted = kx::JsString(kx::Utf8Text(text));
  if (quoted.find_first_of("<>\n\r") != std::string::npos) std::abort();
  for (const std::string& t : kx::FreeFormShownText(lines, data[0] & 1)) (void)kx::HtmlText(t);
  return 0;
}
