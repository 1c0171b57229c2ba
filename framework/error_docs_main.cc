// kx_error_docs: keeps the error tables of docs/door.md and docs/sysop-guide.md
// in step with the door's table (framework/error_table). Each file's part between
// "<!-- error-list begin -->" and "<!-- error-list end -->" is the door page's list,
// between "<!-- error-table begin -->" and "<!-- error-table end -->" the guide's
// tables. --write rewrites those parts; --check exits 1 naming a file that differs.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files.h"
#include "framework/error_table.h"

namespace {

struct Part {
  const char* name;
  std::string (*make)();
};

constexpr Part kParts[] = {{"error-list", kx::ErrorLocationList}, {"error-table", kx::ErrorGuideTables}};

// The text with each marked part replaced by the table's current form.
std::string Updated(std::string text) {
  for (const Part& p : kParts) {
    const std::string begin = std::string("<!-- ") + p.name + " begin -->\n";
    const std::string end = std::string("<!-- ") + p.name + " end -->";
    size_t from = text.find(begin);
    if (from == std::string::npos) continue;
    from += begin.size();
    size_t to = text.find(end, from);
    if (to == std::string::npos) continue;
    text.replace(from, to - from, p.make());
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "--check") != 0 && std::strcmp(argv[1], "--write") != 0)) {
    std::fprintf(stderr, "usage: kx_error_docs --check|--write FILE...\n");
    return 2;
  }
  const bool write = std::strcmp(argv[1], "--write") == 0;
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    auto text = kx::ReadFileBytes(argv[i]);
    if (!text) {
      std::fprintf(stderr, "kx_error_docs: cannot read %s\n", argv[i]);
      return 2;
    }
    std::string now = Updated(*text);
    if (now == *text) continue;
    if (write) {
      if (!kx::WriteFileBytes(argv[i], now)) {
        std::fprintf(stderr, "kx_error_docs: cannot write %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "kx_error_docs: the error table in %s is not the door's; run kx_error_docs --write %s\n",
                   argv[i], argv[i]);
      status = 1;
    }
  }
  return status;
}
