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
  // what: the cause in words (a system error's text); file: the file it concerns.
  DoorError(int number, int location, const std::string& what = "", const std::string& file = "")
      : std::runtime_error(what.empty() ? "door error " + std::to_string(number) : what),
        number_(number), location_(location), detail_(what), file_(file) {}
  int number() const { return number_; }
  int location() const { return location_; }
  // The cause as given; empty when none was.
  const std::string& detail() const { return detail_; }
  // The file's path as the door used it; empty when the location names it.
  const std::string& file() const { return file_; }

 private:
  int number_;
  int location_;
  std::string detail_;
  std::string file_;
};

// The program ends with this exit code; thrown by ExitDoor and ReportError
// once they have done their work, caught in main.
struct DoorExit {
  int code;
};

// The error number for an errno value of a failed file operation.
int ErrorNumberForErrno(int err);

// Throws DoorError for the last failed file operation (errno) at location,
// naming the file when given.
[[noreturn]] void ThrowFileError(int location, const std::string& file = "");

}  // namespace kx
