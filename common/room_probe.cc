#include "common/room_probe.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kx {

std::string RoomProblem(const std::string& dir, uint64_t packed, uint64_t largest, uint64_t total) {
  const uint64_t most = packed > UINT64_MAX / kMaxPackingRatio ? UINT64_MAX : packed * kMaxPackingRatio;
  largest = std::min(largest, most);
  total = std::min(total, most);
  std::string probe = dir + "/room.probe";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  const uint64_t one = std::max<uint64_t>(largest, 1);
  int e = fallocate(fd, 0, 0, static_cast<off_t>(std::min<uint64_t>(one, INT64_MAX))) == 0 ? 0 : errno;
  // A file system that reserves no room ahead is only asked what it has free.
  const bool reserved = e == 0;
  const uint64_t rest = reserved ? total - std::min(total, one) : std::max(total, one);
  // The rest must be free beside the reserved file, so it is asked while the file holds its room.
  struct statvfs vfs;
  const bool short_of_room = (reserved || e == EOPNOTSUPP) && rest > 0 && fstatvfs(fd, &vfs) == 0 &&
                             static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < rest;
  close(fd);
  unlink(probe.c_str());
  if (!reserved && e != EOPNOTSUPP) return std::strerror(e);
  return short_of_room ? std::strerror(ENOSPC) : "";
}

}  // namespace kx
