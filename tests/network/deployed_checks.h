// What must hold on a deployed network after its last clean rounds, each
// a separate check that returns one line per problem ("board C: ...").
#pragma once

#include <string>
#include <vector>

#include "tests/network/deployed_network.h"

namespace kx {

// What went into the network: the records the callers typed, the queries
// they made and the records each board held before the first round.
struct Ledger {
  struct Typed {
    int board;
    std::string tag;  // unique, 6 characters: in the shape of a fixed record, an answer of a free-form one
    bool free_form;
  };
  struct Asked {
    int board;
    std::string caller;  // upper case, as the reply's third line has it
    std::string word;
  };
  // A record a board held from the start: never sent anywhere, found by queries.
  struct Seed {
    int board;
    std::string tag;
    bool free_form;
    std::string text;  // what a query's word is looked for in
  };
  std::vector<Typed> typed;
  std::vector<Asked> asked;
  std::vector<Seed> seeds;
};

// A record's content with the differences of the roads taken out: the
// fields or lines trimmed, a free-form record's start and end lines left out
// and its "Enter By:" read as "Entered By:".
std::string NormalFixed(std::string_view record);
std::string NormalFreeForm(const std::vector<std::string>& lines);
// The first 6-character tag of the ledger's form in text ("" when none).
std::string TagIn(const std::string& text);

// Every typed record exactly once in both databases of every board, equal to
// what its own board stored; every seed once on its own board and nowhere else;
// no record the ledger does not know.
std::vector<std::string> CheckSightings(const Network& net, const Ledger& ledger);
// Every query answered once per matching seed by each board it was sent to:
// the reply in the asker's data directory, once; no other reply.
std::vector<std::string> CheckReplies(const Network& net, const Ledger& ledger);
// Nothing left in transit: the inbound and binkd's temp-inbound empty, no
// partial file, nothing waiting in the data directory or the outbound, no
// stale busy flag, no netmail not exported.
std::vector<std::string> CheckNothingInTransit(const Network& net);
// No netmail packet, exchange file or echomail bundle dropped by a receiving
// binkd as one it has (`already have`): with names no two boards share, that
// happens only to a file sent again after a session was cut, so a network
// with no kills has none.
std::vector<std::string> CheckNoFileTakenForAnother(const Network& net);
// No event past its limit (killed by the rounds, or a step its own log says
// timed out) and every log line dated; with every_step_ok, every event exit 0.
std::vector<std::string> CheckEvents(const Network& net, const std::vector<EventRun>& runs, bool every_step_ok);

}  // namespace kx
