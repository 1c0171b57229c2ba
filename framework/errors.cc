/*
 * Turns the errno of a failed file operation into a DoorError: the errno selects the door's error
 * number, and the system's text for it travels along as the detail.
 */
#include "framework/errors.h"

#include <cerrno>
#include <cstring>

namespace kx {

int ErrorNumberForErrno(int err) {
  switch (err) {
    case ENOENT: return 53;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return 70;
    case ENOTDIR: return 76;
    case EISDIR: return 75;
    case ENAMETOOLONG:
    case EINVAL: return 64;
    case EEXIST: return 58;
    case EBADF: return 52;
    case ENOMEM: return 7;
    case ENXIO:
    case ENODEV: return 68;
    case ETIMEDOUT: return 24;
    default: return 57;
  }
}

void ThrowFileError(int location, const std::string& file) {
  // Copied first, before the calls below can change errno.
  int err = errno;
  throw DoorError(ErrorNumberForErrno(err), location, std::strerror(err), file);
}

}  // namespace kx
