// What kxposter has done with an export file is kept in the file's name, so
// that a run killed at any instant, or a processor that failed, neither posts
// a record twice nor loses one. An export NAME.FIX (or NAME.FRE) is
//   NAME.FIX              waiting to be posted (the door's own name);
//   NAME.FIX.posting-H    being posted: H is the base's highest message number
//                         just before its first record went in, so a later run
//                         finds which of its records are in the base already;
//   NAME.FIX.posted       all in the base, waiting for the processor to succeed;
// then it is deleted (echo.cfg line 9 yes) or named NAME.FIX again (line 9 no:
// the sysop keeps the files, and they are posted again at the next run).
// Every step is one rename, which never replaces a file of the name it takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx {

// The suffixes of the two later names.
inline constexpr const char* kPostingSuffix = ".posting-";
inline constexpr const char* kPostedSuffix = ".posted";

// The name of an export being posted into a base whose highest number was highest.
std::string PostingName(const std::string& exportPath, int highest);

// For a name made by PostingName: the export's own name and the number in it;
// nullopt for any other name.
std::optional<std::pair<std::string, int>> ParsePostingName(const std::string& path);

// The highest message number of the base in baseDir now: a Hudson base's
// counter (0 when it has none yet) or a *.msg area's highest file number.
// nullopt with *error when it cannot be read.
std::optional<int> BaseHighestNumber(const std::string& baseDir, bool msgArea, std::string* error);

// How many of records, from the first, are in the base already: the base's
// messages numbered above `above` that this poster wrote (local, from the
// door, with the subject given) are matched in number order against the
// records. nullopt with *error when the base cannot be read.
std::optional<size_t> RecordsInBase(const std::string& baseDir, bool msgArea, int above, const std::string& subject,
                                    const std::vector<std::vector<std::string>>& records, std::string* error);

// Gives the file at from the name to, never replacing a file there: when to
// exists already (the door wrote an export of the same name meanwhile),
// from's bytes are appended to it and from is removed. False with *error.
bool MoveWithoutReplacing(const std::string& from, const std::string& to, std::string* error);

}  // namespace kx
