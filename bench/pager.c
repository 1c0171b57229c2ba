/* The QuickScan peer that waits as QuickScan does: puts its terminal in raw
   mode, then writes the rows of the file it is given 16 a page, each page
   with its "More : " prompt in one write, and waits for a key before the
   next; after the last page it asks for Enter once. Each wait blocks in
   poll(). */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int WriteAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(STDOUT_FILENO, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

static int AwaitKey(void) {
  for (;;) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r < 0 && errno != EINTR) return -1;
    if (r <= 0) continue;
    char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? 0 : -1;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 1;
  size_t size = 0, cap = 1 << 20;
  char* rows = malloc(cap);
  for (size_t k; rows && (k = fread(rows + size, 1, cap - size, f)) > 0;) {
    size += k;
    if (size == cap) {
      char* more = realloc(rows, cap *= 2);
      if (!more) free(rows);
      rows = more;
    }
  }
  fclose(f);
  if (!rows) return 1;
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  static const char kMore[] = "More : ", kClear[] = "\r\033[K", kEnd[] = "Press (ENTER) to Continue";
  char* page = malloc(size + sizeof kMore + sizeof kClear);
  int status = page ? 0 : 1;
  size_t at = 0;
  while (status == 0 && at < size) {
    size_t n = 0, lines = 0;
    memcpy(page, kClear, sizeof kClear - 1);
    n = sizeof kClear - 1;
    while (at < size && lines < 16) {
      const char* end = memchr(rows + at, '\n', size - at);
      size_t len = end ? (size_t)(end - (rows + at)) + 1 : size - at;
      memcpy(page + n, rows + at, len);
      n += len;
      at += len;
      ++lines;
    }
    if (at < size) {
      memcpy(page + n, kMore, sizeof kMore - 1);
      n += sizeof kMore - 1;
    }
    if (WriteAll(page, n) != 0 || (at < size && AwaitKey() != 0)) status = 1;
  }
  /* Freed before the last wait: a leak report at exit would stand where the
     end prompt's reply is expected. */
  free(page);
  free(rows);
  if (status != 0 || WriteAll(kEnd, sizeof kEnd - 1) != 0 || AwaitKey() != 0) return 1;
  return 0;
}
