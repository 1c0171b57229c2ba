/*
 * Turns sightings and free-form records into "+" lines, groups such lines back into records, and
 * appends groups of lines to files. The builders and the two grouping functions work on lines
 * without line ends; CrLfJoin adds those just before the write. AppendExportLines does the file
 * work: it locks, notes the length, writes once and cuts the file back when the write fell short.
 */
#include "common/export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "common/files.h"
#include "common/text.h"

namespace kx {

std::string ExportStamp(int second, int hour, int day, int month) {
  return TwoDigits(second) + TwoDigits(hour) + TwoDigits(day) + TwoDigits(month);
}

std::vector<std::string> FixExportLines(const SightingRecord& r) {
  std::vector<std::string> lines;
  lines.reserve(kSightingFields.size());
  for (const auto& f : kSightingFields) lines.push_back("+" + FitField(r.*f.member, f.width));
  return lines;
}

std::vector<std::string> FreExportLines(std::string_view userName, std::string_view date,
                                        std::string_view time, std::string_view bbsName,
                                        const std::vector<std::string>& blockLines) {
  std::vector<std::string> lines;
  lines.reserve(blockLines.size() + 3);
  lines.push_back(kFreeFormStartLine + std::string(userName));
  lines.push_back("+Time and Date: " + std::string(date) + " " + std::string(time));
  lines.push_back("+System: " + std::string(bbsName));
  for (const std::string& line : blockLines) lines.push_back("+" + line);
  return lines;
}

std::vector<std::vector<std::string>> FixExportRecords(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> out;
  const size_t per = kSightingFields.size();
  // The last group ends at the end of the lines: with ten fields, 23 lines give groups of 10, 10
  // and 3.
  for (size_t i = 0; i < lines.size(); i += per)
    out.emplace_back(lines.begin() + static_cast<ptrdiff_t>(i),
                     lines.begin() + static_cast<ptrdiff_t>(std::min(lines.size(), i + per)));
  if (out.empty()) out.emplace_back();
  return out;
}

std::vector<std::vector<std::string>> FreExportRecords(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& line : lines) {
    // The test for a non-empty group keeps a start line at the very top from leaving an empty
    // record before it. Lines ahead of the first start line become a record of their own.
    if (line.starts_with(kFreeFormStartLine) && !out.back().empty()) out.emplace_back();
    out.back().push_back(line);
  }
  return out;
}

std::string CrLfJoin(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

bool AppendExportLines(const std::string& path, const std::vector<std::string>& lines) {
  const std::string bytes = CrLfJoin(lines);
  int fd = open(ResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return false;
  // One write: O_APPEND puts the whole group at the end as one piece. The lock
  // keeps the length seen before it true until a short write is cut off again.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st;
  // -1 stands for an unknown length, and then nothing is cut off after a failed write.
  off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
  ssize_t n;
  do {
    n = write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(bytes.size());
  // A short write sets no errno, so it is reported as a full disk.
  if (n >= 0 && !ok) errno = ENOSPC;
  // ftruncate and close may change errno, so the write's own is kept for the caller.
  int saved = errno;
  // A full disk leaves no part of the group behind.
  if (!ok && before >= 0 && ftruncate(fd, before) != 0) {
  }
  if (close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

bool WriteFixExport(const std::string& stamp, const SightingRecord& r) {
  return AppendExportLines(stamp + ".FIX", FixExportLines(r));
}

}  // namespace kx
