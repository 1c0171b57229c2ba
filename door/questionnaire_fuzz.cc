// Fuzzes the questionnaire reader: random ufo.que files parsed and loaded,
// and every question's block built with a random answer. A file that parses
// must load the same questions; one that does not must load as a DoorError.
#include <string>
#include <vector>

#include "common/files.h"
#include "door/questionnaire.h"
#include "framework/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

// Parts: ufo.que, an answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = kx::fuzz::SplitParts(data, size, 2);
  kx::fuzz::WriteFile(kx::kQuestionnaireFile, parts[0]);
  auto parsed = kx::ParseQuestionnaire(kx::SplitLines(parts[0]));
  try {
    std::vector<kx::Question> loaded = kx::LoadQuestionnaire(kx::kQuestionnaireFile, 1);
    if (!parsed || *parsed != loaded) abort();
  } catch (const kx::DoorError&) {
    if (parsed) abort();
  }
  if (parsed) {
    for (const kx::Question& q : *parsed) {
      std::vector<std::string> block = kx::QuestionBlockLines(q, parts[1]);
      if (block.size() < q.choices.size() + 2) abort();
    }
  }
  return 0;
}
