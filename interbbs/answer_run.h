// One run of kxanswer in the door's data directory: replies that came back are
// moved in from the inbound directory, this board's queries are mailed to every
// board of node.dat, and the queries other boards sent are answered with one
// reply file and one file-attach message per matching record.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "interbbs/batch_console.h"

namespace kx {

// The frame title of kxanswer's console.
inline constexpr const char* kAnswerTitle =
    "      Query Version 1.0 InterBBS Protocol Engine For KESTRIX Version 7.0+       ";

// Where and when a run happens.
struct AnswerOptions {
  // The data directory the run works in (MAIL.CFG, node.dat, the databases,
  // query and reply files); MAIL.CFG's data path must name this directory.
  std::string workDir = ".";
  // The clock for reply dates, stamp names and message dates.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// What a run did, for its caller and tests.
struct AnswerSummary {
  int repliesCollected = 0;   // reply files moved in from the inbound directory
  int repliesPassed = 0;      // copies of replies collected before, deleted from it
  int queriesMailed = 0;      // this board's query files mailed
  int queriesAnswered = 0;    // inbound query files answered and deleted
  int queriesSetAside = 0;    // inbound query files renamed to .BAD
  int repliesWritten = 0;     // reply files (and messages) made for other boards
  int messagesWritten = 0;    // stored messages of both phases
};

// Runs the three phases, showing progress on the console. Each inbound query
// is read once; both databases are read in one pass each for all of them,
// and the replies come out query by query, fixed records first, each in file
// order. Returns 0 when the run finished, 1 when it stopped on an error (the
// console's last line says which); files written before then remain.
int RunAnswer(BatchConsole& console, const AnswerOptions& options, AnswerSummary* summary = nullptr);

}  // namespace kx
