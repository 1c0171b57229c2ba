// The HTML of the published archive: CP437 text as escaped UTF-8, the frame
// every page shares (charset, viewport, the style sheet, the top links), and
// pages written so that a reader never sees half of one.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// CP437 text as UTF-8 with &, <, >, " and ' escaped; terminal controls show as
// the middle dot, as the door's screens show them. Safe in text and in quoted attributes.
std::string HtmlText(std::string_view cp437);
// HtmlText of the text without its trailing blanks.
std::string HtmlField(std::string_view cp437);
// UTF-8 text with the same five characters escaped.
std::string HtmlEscape(std::string_view utf8);

// CP437 text as UTF-8, nothing escaped (for script strings and summaries),
// terminal controls as the middle dot.
std::string Utf8Text(std::string_view cp437);

// A whole HTML5 page: title (escaped UTF-8 HTML), the body's HTML, the path
// from the page up to the archive's top ("" or "../" or "../../"), and the
// page's own <script> elements. A page without scripts forbids every script
// (a Content-Security-Policy), a second guard behind the escaping.
std::string HtmlPage(std::string_view title_html, std::string_view body_html, std::string_view root,
                     std::string_view scripts = "");

// The style sheet every page links: a narrow single column, a light and a
// dark look by the browser's setting.
std::string StyleSheet();

// What WriteFileIfChanged did.
enum class PageWrite { kUnchanged, kWritten, kFailed };
// Writes bytes to path unless the file already holds exactly them: beside it
// first, then renamed over it, so the old or the new page is there at every moment.
PageWrite WriteFileIfChanged(const std::string& path, std::string_view bytes);

}  // namespace kx
