#include "framework/waiter.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "framework/caller_line.h"
#include "framework/keyboard.h"

namespace kx {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool LineReady(CallerLine* line) { return line != nullptr && (line->CharWaiting() || line->CarrierLost()); }
bool KeyReady(Keyboard* keyboard) { return keyboard != nullptr && keyboard->KeyWaiting(); }

}  // namespace

bool PollWaiter::Wait(int timeout_ms, int sources) {
  if (line_ != nullptr) line_->Flush();
  CallerLine* line = (sources & kWaitLine) ? line_ : nullptr;
  Keyboard* keyboard = (sources & kWaitKeyboard) ? keyboard_ : nullptr;
  if (LineReady(line) || KeyReady(keyboard)) return true;

  // Slot 0 is the line, slot 1 the keyboard; fd -1 makes poll() skip a slot.
  pollfd fds[2] = {{line != nullptr ? line->PollFd() : -1, POLLIN, 0},
                   {keyboard != nullptr ? keyboard->PollFd() : -1, POLLIN, 0}};
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    const bool any = fds[0].fd >= 0 || fds[1].fd >= 0;
    const int r = poll(any ? fds : nullptr, any ? 2 : 0, static_cast<int>(left));
    if (r < 0) {
      if (errno != EINTR) return false;
      if (LineReady(line) || KeyReady(keyboard)) return true;  // e.g. SIGHUP marked the line gone
      continue;
    }
    if (r == 0) continue;  // the loop head decides whether the time is up
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (i == 0 ? LineReady(line) : KeyReady(keyboard)) return true;
      // Ready but nothing to give: negotiation bytes, or a source that is
      // gone. A gone source would report ready forever, so stop polling it.
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) fds[i].fd = -1;
    }
  }
}

}  // namespace kx
