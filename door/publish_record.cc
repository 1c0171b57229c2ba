#include "door/publish_record.h"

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
  for (size_t i = 0; i < FirstBlock(lines); ++i) {
    const std::string t = TrimLeft(lines[i]);
    if (StartsWithNoCase(t, "Time and Date:")) return Trim(t.substr(14));
  }
  return "";
}

std::string FreeFormFirstAnswer(const std::vector<std::string>& lines) {
  // "*", the question, its choices, "", the answer.
  for (size_t i = FirstBlock(lines) + 1; i + 1 < lines.size(); ++i) {
    if (TrimRight(lines[i]) == "*") break;
    if (i > FirstBlock(lines) + 1 && Trim(lines[i]).empty()) return AnswerText(PlainCopy(lines[i + 1]));
  }
  return "";
}

std::string FreeFormPage(const std::vector<std::string>& raw, const std::string& identity_hex, bool with_names) {
  // The lines as the door shows them: colour codes interpreted, no colours.
  std::vector<std::string> lines;
  for (const std::string& line : raw) lines.push_back(PlainCopy(line));
  const size_t first = FirstBlock(lines);
  std::string body = "<h1>Free-form report</h1>\n<dl>\n";
  for (size_t i = 0; i < first; ++i) {
    if (!with_names && IsNameLine(lines[i])) continue;
    const std::string t = TrimRight(lines[i]);
    const size_t colon = t.find(':');
    if (colon != std::string::npos && colon > 0)
      body += "<dt>" + HtmlText(Trim(t.substr(0, colon))) + "</dt><dd>" + HtmlText(Trim(t.substr(colon + 1))) +
              "</dd>\n";
    else if (!Trim(t).empty())
      body += "<dt></dt><dd>" + HtmlText(t) + "</dd>\n";
  }
  body += "<dt>Identity</dt><dd><code>" + identity_hex + "</code></dd>\n</dl>\n";
  // Each block: "*", the question, its choices up to an empty line, then the answer.
  size_t i = first;
  while (i < lines.size()) {
    if (TrimRight(lines[i]) != "*") {
      if (!Trim(lines[i]).empty()) body += "<p>" + HtmlField(lines[i]) + "</p>\n";
      ++i;
      continue;
    }
    ++i;
    if (i < lines.size()) body += "<h2>" + HtmlField(lines[i++]) + "</h2>\n";
    std::string choices;
    while (i < lines.size() && !Trim(lines[i]).empty() && TrimRight(lines[i]) != "*")
      choices += "<li>" + HtmlField(lines[i++]) + "</li>\n";
    if (!choices.empty()) body += "<ul class=\"muted\">\n" + choices + "</ul>\n";
    if (i < lines.size() && Trim(lines[i]).empty()) ++i;
    if (i < lines.size() && TrimRight(lines[i]) != "*") body += "<p><strong>" + HtmlText(AnswerText(lines[i++])) + "</strong></p>\n";
  }
  return HtmlPage("Free-form report", body, "../../");
}

std::string JournalPage(const std::vector<std::string>& lines, int64_t* articles) {
  std::string toc, text;
  int64_t n = 0;
  bool open = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '@') {
      if (open) text += "</pre>\n</article>\n";
      ++n;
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
