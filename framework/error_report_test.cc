/*
 * Checks the whole report line for listed locations, with and without a file of their own, and for
 * one the table lacks.
 */
#include "framework/error_report.h"

#include <gtest/gtest.h>

#include "framework/error_table.h"

namespace kx {
namespace {

TEST(ErrorReportLineTest, NamesWhatFailedAtEachLocation) {
  const struct {
    int number;
    int location;
    const char* file;
    const char* line;
  } cases[] = {
      {53, kDoorSysReadLocation, "/bbs/node9/DOOR.SYS",
       "kestrix: cannot read the drop file /bbs/node9/DOOR.SYS: File not found (error 53 at 30)"},
      {53, kStatisticsLocation, "", "kestrix: cannot chart the sightings in ufo.dat: File not found (error 53 at 1503)"},
      {57, kBrowseLocation, "", "kestrix: cannot browse the sightings in ufo.dat: Device I/O Error (error 57 at 1504)"},
      {57, 9999, "x.dat", "kestrix: failed on x.dat: Device I/O Error (error 57 at 9999)"},
  };
  // The empty detail makes the cause come from the error number, and an empty file lets the
  // location's own name, such as ufo.dat, fill in.
  for (const auto& c : cases) EXPECT_EQ(ErrorReportLine(c.number, c.location, c.file, ""), c.line) << c.location;
}

}  // namespace
}  // namespace kx
