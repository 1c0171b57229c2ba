/* The keystroke latency peer: puts its terminal in raw mode, says it is ready,
   then writes every byte it reads straight back until the line closes. Each
   wait blocks in poll() with a timeout. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  static const char kReady[] = "echo loop ready\r\n";
  if (write(STDOUT_FILENO, kReady, sizeof kReady - 1) < 0) return 1;
  char buf[256];
  for (;;) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r < 0 && errno != EINTR) return 1;
    if (r <= 0) continue;
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(STDOUT_FILENO, buf, (size_t)n) != n) return 1;
  }
}
