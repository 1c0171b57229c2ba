/* The start-up peer: a C program that prints "hello" and exits. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
