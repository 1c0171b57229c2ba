#include "framework/cursor_report.h"

namespace kx {

int CursorReportReader::Take(int byte) {
  constexpr int kMaxNumber = 9999;
  const bool digit = byte >= '0' && byte <= '9';
  switch (state_) {
    case 1:
      if (byte == '[') {
        state_ = 2;
        row_ = col_ = 0;
        return 0;
      }
      break;
    case 2:
      if (digit && row_ <= kMaxNumber) {
        row_ = row_ * 10 + (byte - '0');
        return 0;
      }
      if (byte == ';') {
        state_ = 3;
        return 0;
      }
      break;
    case 3:
      if (digit && col_ <= kMaxNumber) {
        col_ = col_ * 10 + (byte - '0');
        return 0;
      }
      if (byte == 'R' && col_ > 0) {
        state_ = 0;
        return col_;
      }
      break;
    default:
      break;
  }
  state_ = byte == 0x1b ? 1 : 0;
  return 0;
}

}  // namespace kx
