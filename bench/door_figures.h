// The figures measured through the door on a pty, against peers on the same
// pty measured the same way, timed with Google Benchmark's repetitions.
#pragma once

#include <string>

namespace kx {

// The boards and programs the door figures use.
struct DoorBench {
  std::string door;        // the kestrix binary
  std::string big_board;   // ufo.dat with many fixed records: the global search
  std::string small_board; // fewer fixed and free-form records: QuickScan, keyword search, the prompt
  std::string start_board; // an empty board for start-ups
  std::string rows_file;   // small_board's QuickScan rows as plain lines, for cat
  std::string hello;       // a C program that prints "hello"
  std::string echo_loop;   // a raw pty echo loop
  std::string pager;       // a C program that pages rows_file 16 rows a More prompt
  int runs = 5;            // repetitions of each timed figure
  int keystrokes = 200;    // latency samples
  int idle_ms = 30000;     // how long the door idles at a prompt
};

// Seconds unless named otherwise; -1 for a figure not measured.
struct DoorFigures {
  double global = -1;                      // the door's global search
  double quickscan = -1, cat_rows = -1;    // QuickScan with More answered; cat of its rows
  double pager_rows = -1;                  // the C pager of the rows, each More answered
  double keyword = -1;                     // free-form keyword search with no match
  double start = -1, hello = -1;           // last byte of the title screen; of "hello"
  double echo_p50 = -1, echo_p99 = -1;     // keystroke to echo at the door's prompt
  double raw_p50 = -1, raw_p99 = -1;       // the same through the raw echo loop
  double idle_cpu = -1, idle_wall = -1;    // CPU and wall seconds at the prompt
  long title_bytes = -1, menu_bytes = -1;  // bytes the door sends for its typical screens
  long quickscan_page_bytes = -1, record_bytes = -1;
  long door_peak_kib = -1;                 // the door's VmHWM after the big searches
  std::string error;                       // why a figure is missing
};

// Runs every door figure; false with figures.error set when one failed (the
// others are still filled in).
bool MeasureDoorFigures(const DoorBench& bench, DoorFigures& figures);

}  // namespace kx
