// The two ways out of the door's call stack: the error trap and the exit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "framework/error_table.h"

namespace kx {

// A run-time or file error: caught at the top of the program and shown and
// logged by ReportError with its number and the place it happened.
class DoorError : public std::runtime_error {
 public:
  DoorError(int number, int location, const std::string& what = "")
      : std::runtime_error(what.empty() ? "door error " + std::to_string(number) : what),
        number_(number), location_(location) {}
  int number() const { return number_; }
  int location() const { return location_; }

 private:
  int number_;
  int location_;
};

// The program ends with this exit code; thrown by ExitDoor and ReportError
// once they have done their work, caught in main.
struct DoorExit {
  int code;
};

// The error number for an errno value of a failed file operation.
int ErrorNumberForErrno(int err);

// Throws DoorError for the last failed file operation (errno) at location.
[[noreturn]] void ThrowFileError(int location);

}  // namespace kx
