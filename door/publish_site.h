// `kestrix --publish [--with-names] DIR OUT`: a static web archive of the
// board in data directory DIR, written into OUT.
//
// OUT holds index.html (the board's name, the counts and the statistics
// charts), style.css, search.html and search.js, journal.html, the lists
// year/, state/ and shape/ (index.html of the groups, <group>-<page>.html of
// at most kListPage rows), free/<page>.html (the free-form records in file
// order), the record pages s/<2 hex>/<key>.html (keyed by the record's
// identity, so that a delete does not renumber them) and the search index
// idx/ (see publish_index.h). The board's name is door.cfg's line 2 in DIR,
// else MAIL.CFG's line 1, else "Kestrix board".
//
// A run over a board published before rewrites only the pages whose bytes
// change, each written beside and renamed, and removes the pages of records
// that are gone; index.html is written last. The records are streamed and
// grouped through scratch files in OUT, so memory stays flat however many
// records there are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx {

// The first word of the command line that asks for the archive.
inline constexpr const char* kPublishOption = "--publish";
// Rows a list page shows at most.
inline constexpr int64_t kListPage = 200;

struct PublishOptions {
  std::string dir, out;
  bool withNames = false;  // keep free-form records' "Entered By:" and "System:" lines
  int currentYear = 2000;  // for two-digit years, as the statistics read them
};

struct PublishResult {
  int64_t sightings = 0, freeForm = 0, articles = 0;
  int64_t written = 0, unchanged = 0, removed = 0;
  std::string error;  // why the run failed
};

// Writes the archive; false with result.error set when it could not.
bool Publish(const PublishOptions& options, PublishResult& result);

// Runs the command with the words after --publish; the exit code: 0 when
// written, 1 when the board could not be read or the archive written, 2 for a
// command line it does not understand.
int RunPublishCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace kx
