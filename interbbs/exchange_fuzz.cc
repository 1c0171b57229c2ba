// Fuzzes the query and reply file readers: random bytes parsed as a .UQU and
// a .UEP. A query that parses writes out and parses back the same; a reply's
// fixed record fits its fields and a free-form one runs from its start line.
#include <string>

#include "common/freeform.h"
#include "interbbs/exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<kx::QueryFile> q = kx::ParseQueryFile(bytes);
  if (q) {
    if (kx::ParseQueryFile(kx::QueryFileText(*q)) != q) abort();
  }
  std::optional<kx::ReplyFile> r = kx::ParseReplyFile(bytes);
  if (r) {
    if (r->lines.size() < 3) abort();
    if (r->kind == kx::ReplyKind::kFreeForm &&
        (r->record.empty() || r->record.front().empty() || r->record.front()[0] != kx::kFreeFormStart))
      abort();
    (void)kx::ReplyIsForCaller(r->lines[2], r->caller);
    if (r->kind == kx::ReplyKind::kFixed) (void)kx::FixedReplyText(r->board, r->madeAt, r->caller, r->sighting);
    if (r->kind == kx::ReplyKind::kFreeForm) (void)kx::FreeFormReplyText(r->board, r->madeAt, r->caller, r->record);
  }
  return 0;
}
