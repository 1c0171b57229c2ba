/*
 * Turns the lines of a questionnaire file into questions, and an answered question into the lines
 * of a record. LoadQuestionnaire reads the file and hands its lines to ParseQuestionnaire, whose
 * nullopt it turns into a DoorError. The functions share no state, so the parser and the block
 * builder also work on plain values without a file.
 */
#include "door/questionnaire.h"

#include "common/cp437.h"
#include "common/files.h"
#include "common/text.h"
#include "framework/errors.h"

namespace kx {

std::optional<std::vector<Question>> ParseQuestionnaire(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::vector<Question> out;
  size_t i = 1;  // the first line is free text
  while (i < lines.size()) {
    Question q;
    q.text = lines[i++];
    if (i >= lines.size()) return std::nullopt;
    const int32_t count = NumericValue(lines[i++]);
    // A negative count, like 0, asks for free text.
    if (count > 0) {
      // The count is compared with the lines left instead of being added to i, so a huge count
      // cannot overflow. With 5 lines, i = 3 and count 3, two lines are left and the file is
      // rejected.
      if (static_cast<size_t>(count) > lines.size() - i) return std::nullopt;
      q.choices.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                       lines.begin() + static_cast<std::ptrdiff_t>(i) + count);
      i += static_cast<size_t>(count);
    }
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<Question> LoadQuestionnaire(const std::string& path, int location) {
  std::optional<std::vector<std::string>> lines = ReadTextLines(path);
  if (!lines) ThrowFileError(location);
  std::optional<std::vector<Question>> questions = ParseQuestionnaire(*lines);
  if (!questions) throw DoorError(kInputPastEnd, location, path + " ends inside a question");
  return std::move(*questions);
}

std::vector<std::string> QuestionBlockLines(const Question& q, std::string_view answer) {
  std::vector<std::string> lines;
  lines.reserve(q.choices.size() + 4);
  lines.emplace_back("*");
  lines.push_back(q.text);
  lines.insert(lines.end(), q.choices.begin(), q.choices.end());
  lines.emplace_back();
  lines.push_back((q.choices.empty() ? "|ANSWER >| }" : "|ANSWER>| }") + Cp437UpperString(answer) + "}");
  return lines;
}

}  // namespace kx
