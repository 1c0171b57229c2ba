/*
 * Builds the HTML of single record pages and of the journal from CP437 board text. For free-form
 * records, ForEachPiece is the one parser: it turns raw lines into typed pieces, which
 * FreeFormPage lays out and FreeFormShownText lists for the search index, so the two agree on what
 * is shown. FreeFormDate and FreeFormFirstAnswer scan the raw lines themselves and give the short
 * values used in lists.
 */
#include "door/publish_record.h"

#include <functional>

#include "common/text.h"
#include "door/publish_html.h"
#include "framework/display.h"

namespace kx {
namespace {

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && EqualsNoCase(line.substr(0, prefix.size()), prefix);
}

// Index of the first question block ("*" line), or lines.size().
size_t FirstBlock(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (TrimRight(lines[i]) == "*") return i;
  return lines.size();
}

// An answer line without the "ANSWER >" the door writes in front of it.
std::string AnswerText(const std::string& plain) {
  std::string t = Trim(plain);
  if (StartsWithNoCase(t, "ANSWER")) {
    // Position 6 is just past "ANSWER", and blanks before the ">" are skipped, so "ANSWER>" and
    // "ANSWER >" are both removed. Text such as "ANSWERED BY PHONE" has no ">" there and stays
    // whole.
    const size_t gt = t.find_first_not_of(' ', 6);
    if (gt != std::string::npos && t[gt] == '>') t = Trim(t.substr(gt + 1));
  }
  return t;
}

}  // namespace

std::string PageKey(const std::string& identity_hex) { return identity_hex.substr(0, 16); }

std::string RecordPagePath(std::string_view key) {
  return "s/" + std::string(key.substr(0, 2)) + "/" + std::string(key) + ".html";
}

// The label_html of each list goes in as it is, since it is already escaped. The "../../" prefixes
// climb out of s/<two digits>/, and "-1.html" is the first page of a group.
std::string SightingPage(const SightingRecord& r, const std::string& identity_hex,
                         const std::vector<ListedUnder>& lists) {
  const std::string shape = HtmlField(r.shape), date = HtmlField(r.dateSighted), city = HtmlField(r.cityCounty);
  std::string body = "<h1>" + (shape.empty() ? std::string("UFO sighting") : shape) + "</h1>\n<p class=\"muted\">" +
                     date + (city.empty() ? "" : ", " + city) + "</p>\n<dl>\n";
  for (const auto& f : kSightingFields)
    body += "<dt>" + std::string(f.label) + "</dt><dd>" + HtmlField(r.*f.member) + "</dd>\n";
  body += "<dt>Identity</dt><dd><code>" + identity_hex + "</code></dd>\n</dl>\n<p>Listed under:";
  for (const ListedUnder& l : lists)
    body += " <a href=\"../../" + l.dir + "/" + l.slug + "-1.html\">" + l.label_html + "</a>";
  body += "</p>\n";
  return HtmlPage((shape.empty() ? std::string("Sighting") : shape) + (date.empty() ? "" : " " + date), body,
                  "../../");
}

bool IsNameLine(std::string_view line) {
  const std::string t = TrimLeft(line);
  return StartsWithNoCase(t, "Entered By:") || StartsWithNoCase(t, "Enter By:") || StartsWithNoCase(t, "System:");
}

std::string FreeFormDate(const std::vector<std::string>& lines) {
  // Only lines ahead of the first "*" count, so an answer that happens to begin with the same
  // words is not taken for the date.
  for (size_t i = 0; i < FirstBlock(lines); ++i) {
    const std::string t = TrimLeft(lines[i]);
    // "Time and Date:" is 14 characters long; the rest is kept with the colons of its time.
    if (StartsWithNoCase(t, "Time and Date:")) return Trim(t.substr(14));
  }
  return "";
}

std::string FreeFormFirstAnswer(const std::vector<std::string>& lines) {
  // "*", the question, its choices, "", the answer.
  for (size_t i = FirstBlock(lines) + 1; i + 1 < lines.size(); ++i) {
    // The next block starts before an empty line was seen, so the first one has no answer to give.
    if (TrimRight(lines[i]) == "*") break;
    if (i > FirstBlock(lines) + 1 && Trim(lines[i]).empty()) return AnswerText(PlainCopy(lines[i + 1]));
  }
  return "";
}

namespace {

// What a free-form record's page shows, piece by piece.
enum class Piece { kHeader, kLoose, kQuestion, kChoice, kAnswer };

// Visits the pieces of a record (its lines as the door shows them: colour
// codes interpreted, no colours); a header piece has a label and a value,
// the others a text only.
void ForEachPiece(const std::vector<std::string>& raw, bool with_names,
                  const std::function<void(Piece, const std::string&, const std::string&)>& visit) {
  std::vector<std::string> lines;
  // Codes and trailing blanks go first, so the tests below can compare a line with "*" exactly.
  for (const std::string& line : raw) lines.push_back(TrimRight(PlainCopy(line)));
  const size_t first = FirstBlock(lines);
  for (size_t i = 0; i < first; ++i) {
    // Name lines are dropped before a piece is made of them, which keeps them out of the page and
    // the search index alike.
    if (!with_names && IsNameLine(lines[i])) continue;
    // The first colon splits label from value, so "Time and Date: 11-02-1994 19:03:58" keeps its
    // time whole. A line that begins with a colon is shown without a label.
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos && colon > 0)
      visit(Piece::kHeader, Trim(lines[i].substr(0, colon)), Trim(lines[i].substr(colon + 1)));
    else if (!Trim(lines[i]).empty())
      visit(Piece::kHeader, "", Trim(lines[i]));
  }
  // Each block: "*", the question, its choices up to an empty line, then the answer.
  size_t i = first;
  // Each turn uses up at least one line, so damaged blocks cannot stall the loop.
  while (i < lines.size()) {
    // Text outside a block's fixed shape, such as the second line of an answer, is passed on as
    // loose text rather than lost.
    if (lines[i] != "*") {
      if (!Trim(lines[i]).empty()) visit(Piece::kLoose, "", lines[i]);
      ++i;
      continue;
    }
    ++i;
    if (i < lines.size()) visit(Piece::kQuestion, "", lines[i++]);
    while (i < lines.size() && !Trim(lines[i]).empty() && lines[i] != "*") visit(Piece::kChoice, "", lines[i++]);
    // This steps over the line that ended the choices; a question without choices has it directly
    // below.
    if (i < lines.size() && Trim(lines[i]).empty()) ++i;
    // A "*" here means the block has no answer. It is left in place so that the next turn opens a
    // block with it.
    if (i < lines.size() && lines[i] != "*") visit(Piece::kAnswer, "", AnswerText(lines[i++]));
  }
}

}  // namespace

std::vector<std::string> FreeFormShownText(const std::vector<std::string>& lines, bool with_names) {
  std::vector<std::string> out;
  ForEachPiece(lines, with_names, [&](Piece, const std::string& label, const std::string& text) {
    // Only header pieces carry a label, and it becomes an entry of its own, so label words are
    // searchable too.
    if (!label.empty()) out.push_back(label);
    out.push_back(text);
  });
  return out;
}

std::string FreeFormPage(const std::vector<std::string>& lines, const std::string& identity_hex, bool with_names) {
  std::string head, blocks, choices;
  // Choices arrive one at a time but need one <ul> around them, so they wait in their own string
  // until a piece of another kind comes.
  auto end_choices = [&] {
    if (!choices.empty()) blocks += "<ul class=\"muted\">\n" + choices + "</ul>\n";
    choices.clear();
  };
  ForEachPiece(lines, with_names, [&](Piece piece, const std::string& label, const std::string& text) {
    if (piece != Piece::kChoice) end_choices();
    switch (piece) {
      case Piece::kHeader: head += "<dt>" + HtmlText(label) + "</dt><dd>" + HtmlText(text) + "</dd>\n"; break;
      case Piece::kLoose: blocks += "<p>" + HtmlText(text) + "</p>\n"; break;
      case Piece::kQuestion: blocks += "<h2>" + HtmlText(text) + "</h2>\n"; break;
      case Piece::kChoice: choices += "<li>" + HtmlText(text) + "</li>\n"; break;
      case Piece::kAnswer: blocks += "<p><strong>" + HtmlText(text) + "</strong></p>\n"; break;
    }
  });
  // A record can end on a choice, with no later piece to close the list.
  end_choices();
  return HtmlPage("Free-form report",
                  "<h1>Free-form report</h1>\n<dl>\n" + head + "<dt>Identity</dt><dd><code>" + identity_hex +
                      "</code></dd>\n</dl>\n" + blocks,
                  "../../");
}

// An "@" line opens an article and a "!" line ends it, staying in as its last line. Lines outside
// an article are skipped. The running number is also the anchor, so the second title links to #a2.
std::string JournalPage(const std::vector<std::string>& lines, int64_t* articles) {
  std::string toc, text;
  int64_t n = 0;
  bool open = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '@') {
      // A new title also closes an article that had no "!" line.
      if (open) text += "</pre>\n</article>\n";
      ++n;
      // At most 78 bytes after the "@" make the title, cut before the codes in them are
      // interpreted.
      const std::string title = HtmlField(PlainCopy(line.substr(1, 78)));
      toc += "<li><a href=\"#a" + std::to_string(n) + "\">" + title + "</a></li>\n";
      text += "<article id=\"a" + std::to_string(n) + "\">\n<h2>" + title + "</h2>\n<pre>";
      open = true;
    } else if (open) {
      text += HtmlField(PlainCopy(line)) + "\n";
      if (!line.empty() && line[0] == '!') {
        text += "</pre>\n</article>\n";
        open = false;
      }
    }
  }
  if (open) text += "</pre>\n</article>\n";
  *articles = n;
  std::string body = "<h1>Journal</h1>\n";
  body += n ? "<ol>\n" + toc + "</ol>\n" + text : "<p>The journal has no articles.</p>\n";
  return HtmlPage("Journal", body, "");
}

}  // namespace kx
