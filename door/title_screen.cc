/*
 * Prints a fixed colour screen of 34 rows through PrintLine, one call per row and top to bottom.
 * The art is held as UTF-8 tables and converted to CP437 row by row at the moment of output, so
 * the tables stay readable in an editor. Nothing is kept between calls.
 */
#include "door/title_screen.h"

#include <string>

#include "common/cp437.h"

namespace kx {
namespace {

// One row of art with the base colour handed to PrintLine. The byte length of the text is not its
// width on screen: a block character takes three bytes here and one in CP437.
struct ArtRow {
  int colour;
  const char* text;  // UTF-8 here for legibility; shown as CP437
};

// The star field: dots in assorted colours, a few wrapped in colour codes.
constexpr ArtRow kStars[] = {
    {8, "          .                         .                  .             ."},
    {7, "   .              {.{                        .                          ."},
    {15, ""},
    {8, "                         .            @.@                   .            "},
    {9, "        .                                         .                  ."},
    {7, "                 .                  .                            {+{"},
    {8, ""},
    {15, "    @.@                      .                          .                 ."},
    {8, "                  .                         `.`                  ."},
    {7, "         .                           .                                  ."},
    {9, ""},
    {8, "                                .                 .             |.|"},
    {15, "   .             .                                         .              "},
    {7, "                         {.{                     .                    ."},
    {8, "        .                                 .                               "},
    {8, ""},
    {9, "               .                .                    @+@            ."},
    {7, "    .                                                          .         "},
    {15, "                       .               `.`                              ."},
    {8, "          .                                        .                  "},
    {8, ""},
    {7, "                 |.|                  .                     .            "},
    {9, "     .                                           .                      ."},
    {8, "                           .                                     {.{"},
};

// The logo, with the caption in its left margin.
constexpr ArtRow kLogo[] = {
    {1, "    .                  ██╗  ██╗███████╗███████╗████████╗██████╗ ██╗██╗  ██╗"},
    {1, "           .           ██║ ██╔╝██╔════╝██╔════╝╚══██╔══╝██╔══██╗██║╚██╗██╔╝"},
    {1, " ~Online UFO Database~   █████╔╝ █████╗  ███████╗   ██║   ██████╔╝██║ ╚███╔╝"},
    {1, "                       ██╔═██╗ ██╔══╝  ╚════██║   ██║   ██╔══██╗██║ ██╔██╗"},
    {1, "      .                ██║  ██╗███████╗███████║   ██║   ██║  ██║██║██╔╝ ██╗"},
    {1, "  .                    ╚═╝  ╚═╝╚══════╝╚══════╝   ╚═╝   ╚═╝  ╚═╝╚═╝╚═╝  ╚═╝"},
    {1, "             .                                    .                  ."},
};

}  // namespace

// No row or column is passed, so the order of the calls is the layout.
void ShowTitleScreen(Door& d) {
  for (const ArtRow& row : kStars) PrintLine(d, Utf8ToCp437(row.text), row.colour);
  // The parentheses matter: with braces this would be the two characters 'M' (77) and '='.
  const std::string rule(77, '=');
  PrintLine(d, rule, 8);
  PrintLine(d, "Kestrix Online UFO Database Door Version 7.0", 13);
  PrintLine(d, rule, 8);
  // The caption row has 25 characters before its first block and its neighbours 23. The two extra
  // are the ~ marks, so the letters line up once those are taken as colour codes.
  for (const ArtRow& row : kLogo) PrintLine(d, Utf8ToCp437(row.text), row.colour);
}

}  // namespace kx
