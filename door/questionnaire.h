// The sysop's questionnaire of the free-form area (ufo.que): a first line that
// is ignored, then per question a question line, a count line (its leading
// number c) and c choice lines. c = 0 makes a free-text question, c > 0 a
// multiple-choice one. Each question and its answer become one question block
// of a free-form record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The questionnaire's file name in the data directory.
inline constexpr const char* kQuestionnaireFile = "ufo.que";
// Longest answer to a free-text question.
inline constexpr int kFreeTextAnswerLength = 80;
// Error number of a questionnaire that ends inside a question group (input past end of file).
inline constexpr int kInputPastEnd = 62;

// One question: its text and choice lines exactly as the sysop wrote them.
struct Question {
  std::string text;
  std::vector<std::string> choices;  // empty for a free-text question
  bool operator==(const Question&) const = default;
};

// The questions of the file's lines; nullopt when there is no first line or the
// lines end inside a question group (a question without its count line, or
// fewer choice lines than the count says).
std::optional<std::vector<Question>> ParseQuestionnaire(const std::vector<std::string>& lines);

// Reads and parses the file; throws DoorError at `location` when it cannot be
// read (the file error's number) or is cut short (kInputPastEnd).
std::vector<Question> LoadQuestionnaire(const std::string& path, int location);

// The block one answered question adds to a record: "*", the question, its
// choices, an empty line and the answer line with the answer upper-cased.
std::vector<std::string> QuestionBlockLines(const Question& q, std::string_view answer);

}  // namespace kx
