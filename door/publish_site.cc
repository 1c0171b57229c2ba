/*
 * Turns a board's data directory into a static HTML archive. RunPublishCommand reads the arguments
 * and Publish hands them to a Run, whose Go fixes the bucket counts from the file sizes and then
 * walks the sightings and the free-form reports. The walk writes record pages at once and spills
 * list rows, words, summaries and page keys into scratch buckets, which Lists, SearchIndex and
 * Sweep read back a bucket at a time. Errors gather in r_.error, which keeps the first. Sweep
 * deletes what this run did not write, so it must follow the writing of the directories it cleans.
 */
#include "door/publish_site.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "common/cp437.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/record_identity.h"
#include "common/scratch_tree.h"
#include "common/sighting.h"
#include "common/text.h"
#include "door/publish_html.h"
#include "door/publish_index.h"
#include "door/publish_record.h"
#include "door/publish_svg.h"
#include "door/statistics.h"
#include "door/statistics_chart.h"
#include "framework/clock.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

const char* const kUsage = "usage: kestrix --publish [--with-names] DIR OUT\n";

// The three lists a fixed-form sighting is in.
struct ListKind {
  // Names the directory under OUT, and the scratch files of the list as well.
  const char* dir;
  const char* title;
};
// The order is fixed: Sightings fills its groups in the same order, and Lists treats index 0 as
// the years.
constexpr ListKind kLists[] = {{"year", "Sightings by year"},
                               {"state", "Sightings by state or area"},
                               {"shape", "Sightings by shape"}};

// A list group's file name stem: the folded value when it is plain letters,
// digits and blanks, else a digest of it.
std::string Slug(const std::string& folded) {
  // A plain stem has no lower-case letters, so neither "blank" nor a stem starting with "x" can
  // equal one made from a value.
  if (folded.empty()) return "blank";
  const bool plain = folded.size() <= 40 && std::all_of(folded.begin(), folded.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
                     });
  if (!plain) return "x" + DigestHex(Sha256Of(folded)).substr(0, 12);
  std::string s = folded;
  // An underscore is not a plain character, so "NEW MEXICO" as NEW_MEXICO cannot meet another
  // value's stem.
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// Spill buckets for about this many bytes, a bucket of at most a few MiB.
uint32_t SpillBuckets(int64_t bytes) {
  // Doubles until a bucket's share is 4 MiB or less: 10 MiB gives 4 buckets of 2.5 MiB. The count
  // stops at 256, so beyond 1 GiB the buckets grow instead.
  uint32_t b = 1;
  while (b < 256 && bytes / b > (4 << 20)) b <<= 1;
  return b;
}

std::string BoardName(const std::string& dir) {
  // The second line of door.cfg is tried first, then the first line of MAIL.CFG. A missing file or
  // a blank line falls through to the next choice.
  for (const auto& [file, line] : {std::pair<const char*, size_t>{"door.cfg", 1}, {"MAIL.CFG", 0}}) {
    auto lines = ReadTextLines(dir + "/" + file, line + 1);
    if (lines && lines->size() > line && !Trim((*lines)[line]).empty()) return Trim((*lines)[line]);
  }
  return "Kestrix board";
}

std::string Pager(const std::string& stem, int64_t page, int64_t pages) {
  // The stem is all of the file name before the page number. The free-form list passes an empty
  // one, so its links read 2.html.
  if (pages <= 1) return "";
  std::string out = "<p class=\"pages\">Page " + std::to_string(page) + " of " + std::to_string(pages) + ":";
  if (page > 1) out += " <a href=\"" + stem + std::to_string(page - 1) + ".html\">previous</a>";
  if (page < pages) out += " <a href=\"" + stem + std::to_string(page + 1) + ".html\">next</a>";
  return out + "</p>\n";
}

// One group of a list: its file name stem, its label (HTML) and its count.
struct ListGroup {
  std::string slug, label;
  int64_t count = 0;
};

// The state of one publishing run. It holds references to the options and the result, so both must
// outlive it.
class Run {
 public:
  Run(const PublishOptions& o, PublishResult& r) : o_(o), r_(r) {}

  bool Go();

 private:
  bool Fail(const std::string& what) {
    // The first failure is the one reported; later ones often follow from it. errno is read here,
    // so call this before anything else can change it. A zero errno is reported as an I/O error.
    if (r_.error.empty()) r_.error = what + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }
  // Writes a file under OUT (rel is its path there) if its bytes changed.
  void Write(const std::string& rel, std::string_view bytes) {
    // A failed write does not stop the caller by itself. It leaves r_.error set, which the record
    // walks look at after each record and Go before sweeping.
    switch (WriteFileIfChanged(o_.out + "/" + rel, bytes)) {
      case PageWrite::kUnchanged: ++r_.unchanged; break;
      case PageWrite::kWritten: ++r_.written; break;
      case PageWrite::kFailed: Fail(o_.out + "/" + rel); break;
    }
    // Record pages may number a million, so their names are not held in memory; Sweep gets them
    // from pages_ instead.
    if (rel.compare(0, 2, "s/") != 0) kept_.insert(rel);
  }
  void Indexed(const std::string& key, const std::vector<std::string>& words, const std::string& summary);
  bool Sightings();
  bool FreeForm();
  void FreeListPage(std::vector<std::string>& rows, int64_t page, int64_t pages);
  void Lists();
  void ListPage(const std::string& dir, const ListGroup& g, int64_t page, const std::string& rows);
  void SearchIndex();
  void Sweep();
  void IndexPage(const SightingStats& st);

  const PublishOptions& o_;
  PublishResult& r_;
  // Members are destroyed in reverse order: the buckets go first, then the scratch tree their
  // files are in, and the lock last.
  std::unique_ptr<LockedPath> lock_;
  std::unique_ptr<ScratchTree> scratch_;
  // Each spill groups by what its reader needs together: list rows by group stem, words by index
  // part, summaries by the first digits_ digits of the key, and page keys by the first two.
  std::unique_ptr<BucketSpill> lists_[3], words_, summaries_, pages_;
  // The leading hex digits of a key that name its summary file. Go sets it before summaries_ is
  // made, and meta.js must carry the same number.
  int digits_ = 1;
  // Paths under OUT of the files written or found unchanged in this run, record pages left out.
  // Sweep spares these.
  std::unordered_set<std::string> kept_;
};

void Run::Indexed(const std::string& key, const std::vector<std::string>& words, const std::string& summary) {
  for (const std::string& w : words) words_->Add(WordPart(w, words_->buckets()), w + "\t" + key);
  // The leading digits are the bucket number itself: with three digits, key "ab12..." goes to
  // summary bucket 0xab1 and page bucket 0xab. A key must start with hex digits, as stoul throws
  // otherwise.
  summaries_->Add(static_cast<uint32_t>(std::stoul(key.substr(0, static_cast<size_t>(digits_)), nullptr, 16)),
                  key + "\t" + summary);
  pages_->Add(static_cast<uint32_t>(std::stoul(key.substr(0, 2), nullptr, 16)), key);
}

bool Run::Sightings() {
  std::vector<std::string> words;
  const bool ok = ForEachSighting(o_.dir + "/ufo.dat", [&](int64_t, std::string_view bytes) {
    const SightingRecord rec = UnpackSighting(bytes);
    // The identity comes from the record's stored bytes, so two records with equal bytes share one
    // page while each adds its own list row.
    const std::string id = DigestHex(FixedRecordIdentity(bytes));
    const std::string key = PageKey(id);
    const std::string page = RecordPagePath(key);
    // The groups: the statistics' year rule and folded texts.
    const int year = YearOfDate(rec.dateSighted, o_.currentYear);
    // YearOfDate gives 0 when it finds no year. Those records form the group "unknown", which
    // Lists looks for by that name.
    const std::string year_text = year ? NumberText(year) : "unknown";
    const std::string state = FoldValue(rec.state), shape = FoldValue(rec.shape);
    const std::vector<ListedUnder> under = {
        {"year", year_text, year_text},
        {"state", Slug(state), state.empty() ? "(blank)" : HtmlText(state)},
        {"shape", Slug(shape), shape.empty() ? "(blank)" : HtmlText(shape)}};
    Write(page, SightingPage(rec, id, under));
    const std::string date = HtmlField(rec.dateSighted);
    // The link climbs one level only, because list pages are directly inside year/, state/ or
    // shape/.
    const std::string row = "<tr><td><a href=\"../" + page + "\">" + (date.empty() ? "(no date)" : date) +
                            "</a></td><td>" + HtmlField(rec.cityCounty) + "</td><td>" + HtmlField(rec.state) +
                            "</td><td>" + HtmlField(rec.shape) + "</td></tr>";
    // Hashing the stem puts a whole group into one bucket, so Lists can finish it without looking
    // at another. The row comes last in the line because the reader splits at the first two tabs
    // and takes the rest as it is.
    for (size_t k = 0; k < 3; ++k)
      lists_[k]->Add(WordPart(under[k].slug, lists_[k]->buckets()),
                     under[k].slug + "\t" + under[k].label_html + "\t" + row);
    // The vector is reused between records, and without this the words of earlier ones would be
    // filed under this key.
    words.clear();
    for (const auto& f : kSightingFields) IndexWords(rec.*f.member, words);
    // 0xFA is the middle dot of CP437. The summary is put together in CP437 and converted once as
    // a whole.
    Indexed(key, words,
            Utf8Text(Trim(rec.dateSighted) + " \xFA " + Trim(rec.cityCounty) + " " + Trim(rec.state) + " \xFA " +
                     Trim(rec.shape)));
    ++r_.sightings;
    return r_.error.empty();
  });
  // Fail keeps an error that is already set, so a walk stopped by a page that could not be written
  // still reports that page.
  return ok ? r_.error.empty() : Fail(o_.dir + "/ufo.dat");
}

// Writes one page and empties rows for the next. With no rows it still writes a page, since the
// archive's front page links to free/1.html.
void Run::FreeListPage(std::vector<std::string>& rows, int64_t page, int64_t pages) {
  std::string body = "<h1>Free-form reports</h1>\n" + Pager("", page, pages) +
                     "<table>\n<tr><th>Date</th><th>First answer</th></tr>\n";
  for (const std::string& row : rows) body += row + "\n";
  body += "</table>\n";
  if (rows.empty()) body = "<h1>Free-form reports</h1>\n<p>The board has no free-form reports.</p>\n";
  Write("free/" + std::to_string(page) + ".html", HtmlPage("Free-form reports", body, "../"));
  rows.clear();
}

bool Run::FreeForm() {
  const std::string path = o_.dir + "/fufo.dat";
  std::vector<std::string> rows, words;
  int64_t page = 1, pages = 1;
  // A board without fufo.dat is not an error; it gets the empty list page below.
  if (PlainFileExists(path)) {
    // The reports are counted ahead of the walk because the first page already says how many pages
    // there are.
    const int64_t count = CountFreeForm(path);
    if (count < 0) return Fail(path);
    // Rounds up, so one report more than two full pages makes three, and no reports still make one
    // page.
    pages = std::max<int64_t>(1, (count + kListPage - 1) / kListPage);
    const bool ok = ForEachFreeForm(path, [&](int64_t, const std::vector<std::string>& lines) {
      const std::string id = DigestHex(FreeFormIdentity(lines));
      const std::string key = PageKey(id);
      Write(RecordPagePath(key), FreeFormPage(lines, id, o_.withNames));
      const std::string date = FreeFormDate(lines), answer = FreeFormFirstAnswer(lines);
      // A full page is written only when another row arrives. An exact multiple of kListPage
      // therefore leaves a full last page for the call after the loop, not an empty one.
      if (static_cast<int64_t>(rows.size()) == kListPage) FreeListPage(rows, page++, pages);
      rows.push_back("<tr><td><a href=\"../" + RecordPagePath(key) + "\">" +
                     (date.empty() ? "(no date)" : HtmlText(date)) + "</a></td><td>" + HtmlText(answer) + "</td></tr>");
      words.clear();
      // The same withNames choice goes to the page and the index, so a search cannot find a name
      // line the page leaves out.
      for (const std::string& line : FreeFormShownText(lines, o_.withNames)) IndexWords(line, words);
      Indexed(key, words, Utf8Text(date + " \xFA free-form \xFA " + answer));
      ++r_.freeForm;
      return r_.error.empty();
    });
    if (!ok) return Fail(path);
  }
  // The larger number is used in case the walk filled more pages than the count promised.
  FreeListPage(rows, page, std::max(page, pages));
  return r_.error.empty();
}

// g.count must be the group's final count, as the heading and the number of pages come from it.
// That is why Lists counts before it writes.
void Run::ListPage(const std::string& dir, const ListGroup& g, int64_t page, const std::string& rows) {
  const int64_t pages = (g.count + kListPage - 1) / kListPage;
  const std::string stem = g.slug + "-";
  std::string body = "<h1>" + g.label + "</h1>\n<p class=\"muted\">" + ThousandsText(g.count) +
                     (g.count == 1 ? " sighting" : " sightings") + ", <a href=\"index.html\">all groups</a></p>\n" +
                     Pager(stem, page, pages) +
                     "<table>\n<tr><th>Date</th><th>City or county</th><th>State</th><th>Shape</th></tr>\n" + rows +
                     "</table>\n" + Pager(stem, page, pages);
  Write(dir + "/" + stem + std::to_string(page) + ".html", HtmlPage(g.label, body, "../"));
}

void Run::Lists() {
  // Each bucket is read twice, a block at a time: once to count its groups,
  // once to fill their pages in record order, a page of each group at a time.
  for (size_t k = 0; k < 3; ++k) {
    const std::string dir = kLists[k].dir;
    std::vector<ListGroup> groups;
    for (uint32_t b = 0; b < lists_[k]->buckets(); ++b) {
      // Splits a spilled line at its first two tabs and returns the row. The views point into the
      // line and last only for that visit, so whatever is kept is copied.
      auto fields = [](std::string_view line, std::string_view* slug, std::string_view* label) {
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        *slug = line.substr(0, t1);
        *label = line.substr(t1 + 1, t2 - t1 - 1);
        return line.substr(t2 + 1);
      };
      // A group while its bucket is read: the number of the next page to write, and the rows
      // gathered for it so far.
      struct Open {
        ListGroup group;
        int64_t page = 1, rows = 0;
        std::string html;
      };
      std::map<std::string, Open, std::less<>> open;
      bool ok = lists_[k]->ForEach(b, [&](std::string_view line) {
        std::string_view slug, label;
        fields(line, &slug, &label);
        auto it = open.find(slug);
        if (it == open.end()) {
          it = open.emplace(std::string(slug), Open{}).first;
          it->second.group = {std::string(slug), std::string(label), 0};
        }
        ++it->second.group.count;
      });
      ok = ok && lists_[k]->ForEach(b, [&](std::string_view line) {
        std::string_view slug, label;
        const std::string_view row = fields(line, &slug, &label);
        // The lookup relies on the counting pass having entered each stem from these same lines.
        Open& g = open.find(slug)->second;
        g.html.append(row).append("\n");
        // Full pages go out at once, so memory holds less than one page of rows for each group of
        // the bucket between lines.
        if (++g.rows == kListPage) {
          ListPage(dir, g.group, g.page++, g.html);
          g.html.clear();
          g.rows = 0;
        }
      });
      if (!ok) Fail(o_.out + ": scratch files");
      // The bucket is finished, so its disk space is given back before the next one is read.
      lists_[k]->Drop(b);
      for (auto& [slug, g] : open) {
        // Writes the partly filled last page. A group whose count is an exact multiple of
        // kListPage has no rows left and gets no extra page.
        if (g.rows > 0) ListPage(dir, g.group, g.page, g.html);
        groups.push_back(std::move(g.group));
      }
    }
    const bool years = k == 0;
    // Years run upwards with "unknown" at the end, compared as text. The other lists put the
    // largest group first, and equal counts go by label, so the order does not depend on the
    // buckets.
    std::sort(groups.begin(), groups.end(), [years](const ListGroup& a, const ListGroup& c) {
      if (years) return (a.slug == "unknown") != (c.slug == "unknown") ? c.slug == "unknown" : a.slug < c.slug;
      return a.count != c.count ? a.count > c.count : a.label < c.label;
    });
    std::string body = std::string("<h1>") + kLists[k].title + "</h1>\n<ul class=\"groups\">\n";
    for (const ListGroup& g : groups)
      body += "<li><a href=\"" + g.slug + "-1.html\">" + g.label + "</a> <span class=\"muted\">" +
              ThousandsText(g.count) + "</span></li>\n";
    body += "</ul>\n";
    Write(dir + "/index.html", HtmlPage(kLists[k].title, body, "../"));
  }
}

void Run::SearchIndex() {
  // The page works out file names from these two numbers, so they must be the very ones the lines
  // were spilled with.
  Write("idx/meta.js", IndexMetaScript(words_->buckets(), digits_));
  // Empty parts are written too, so that a word found in no record still hashes to a file that
  // exists.
  for (uint32_t b = 0; b < words_->buckets(); ++b) {
    IndexPart part;
    if (!words_->ForEach(b, [&](std::string_view line) { part.AddLine(line); })) Fail(o_.out + ": scratch files");
    words_->Drop(b);
    Write("idx/w" + std::to_string(b) + ".js", part.Script(b));
  }
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t p = 0; p < summaries_->buckets(); ++p) {
    std::string prefix;
    // Takes the digits from the highest down and keeps leading zeros: bucket 0xab with three
    // digits is "0ab".
    for (int d = digits_ - 1; d >= 0; --d) prefix += kHex[(p >> (4 * d)) & 15];
    Write("idx/r" + prefix + ".js", SummaryScript(prefix, summaries_->Take(p)));
  }
  Write("search.js", SearchScript());
  Write("search.html", HtmlPage("Search", SearchPageBody(), "",
                                "<script src=\"idx/meta.js\"></script>\n<script src=\"search.js\"></script>\n"));
}

// Removes what an earlier run wrote and this one did not: record pages of
// records now gone, list pages of emptied groups, leftovers of a stopped run.
void Run::Sweep() {
  // Errors in opening a directory or removing a file land here and are passed over; what could not
  // be removed is simply not counted.
  std::error_code ec;
  auto stray = [](const std::string& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".tmp~") == 0;
  };
  for (uint32_t shard = 0; shard < 256; ++shard) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", shard);
    std::unordered_set<std::string> keys;
    // Only one shard's keys are in memory at a time, about 1/256 of them.
    ForEachLine(pages_->Take(shard), [&](std::string_view k) { keys.insert(std::string(k) + ".html"); });
    const std::string dir = o_.out + "/s/" + hex;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      // Anything in a shard that is not a page of this run goes, including the temporary files of
      // a stopped run.
      if ((!keys.count(name) || stray(name)) && fs::remove(e.path(), ec)) ++r_.removed;
    }
  }
  for (const char* sub : {"year", "state", "shape", "free", "idx"}) {
    for (const auto& e : fs::directory_iterator(o_.out + "/" + sub, ec)) {
      const std::string rel = std::string(sub) + "/" + e.path().filename().string();
      // Only regular files are removed; a directory found here stays.
      if (e.is_regular_file(ec) && !kept_.count(rel) && fs::remove(e.path(), ec)) ++r_.removed;
    }
  }
}

// Runs last because it shows the report and article counts, which are complete only after the
// walks and the journal.
void Run::IndexPage(const SightingStats& st) {
  const std::string name = HtmlText(BoardName(o_.dir));
  std::string body = "<h1>" + name + "</h1>\n<p><strong id=\"count\">" + ThousandsText(st.total) +
                     "</strong> UFO sightings, <strong id=\"free-count\">" + ThousandsText(r_.freeForm) +
                     "</strong> free-form reports and <strong id=\"article-count\">" + ThousandsText(r_.articles) +
                     "</strong> journal articles.</p>\n<ul>\n";
  for (const ListKind& l : kLists)
    body += "<li><a href=\"" + std::string(l.dir) + "/index.html\">" + l.title + "</a></li>\n";
  body += "<li><a href=\"free/1.html\">Free-form reports</a></li>\n<li><a href=\"journal.html\">Journal</a></li>\n"
          "<li><a href=\"search.html\">Search</a></li>\n</ul>\n";
  // Under each chart of a list's field, the way to that list.
  auto more = [](const char* dir, const char* what) {
    return "<p><a href=\"" + std::string(dir) + "/index.html\">Every " + what + ", with its sightings</a></p>\n";
  };
  body += ChartSvg(YearChart(st)) + more("year", "year");
  body += ChartSvg(ShapeChart(st)) + more("shape", "shape");
  body += ChartSvg(StateChart(st)) + more("state", "state or area");
  // No link follows this chart, as there is no list by class.
  body += ChartSvg(ClassChart(st));
  Write("index.html", HtmlPage(name, body, ""));
}

bool Run::Go() {
  const std::string dat = o_.dir + "/ufo.dat";
  if (!PlainFileExists(dat)) {
    // Set by hand so that the message built by Fail gives the reason as a missing file.
    errno = ENOENT;
    return Fail(dat + ": no sighting database");
  }
  std::error_code ec;
  // Compares the directories themselves, so another spelling or a symbolic link to the data
  // directory is caught too. An OUT that does not exist yet only sets ec, and the run goes on.
  if (fs::equivalent(o_.dir, o_.out, ec)) {
    errno = EINVAL;
    return Fail(o_.out + ": the archive cannot be the data directory");
  }
  // The empty entry makes OUT itself. create_directories also returns false for a directory that
  // is already there, so only ec tells a failure.
  for (const char* sub : {"", "/s", "/year", "/state", "/shape", "/free", "/idx"})
    if (!fs::create_directories(o_.out + sub, ec) && ec) return Fail(o_.out + sub);
  for (int shard = 0; shard < 256; ++shard) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "/s/%02x", shard);
    // On later runs the shards exist already, so EEXIST is expected.
    if (mkdir((o_.out + hex).c_str(), 0755) != 0 && errno != EEXIST) return Fail(o_.out + hex);
  }
  // One run at a time into one archive: a second waits for the first.
  lock_ = std::make_unique<LockedPath>(o_.out + "/.kx-publish.lock");
  if (!lock_->ok()) return Fail(o_.out + "/.kx-publish.lock");
  scratch_ = ScratchTree::Make(o_.out, ".kx-publish-");
  if (!scratch_) return Fail(o_.out + ": scratch directory");
  // The sizes fix the buckets before the first record is read.
  struct stat st_dat {}, st_free {};
  stat(dat.c_str(), &st_dat);
  const int64_t free_size = stat((o_.dir + "/fufo.dat").c_str(), &st_free) == 0 ? st_free.st_size : 0;
  // Counts 400 bytes for a free-form report, so 4,000,000 bytes add 10,000 records. It is an
  // estimate that only sizes the buckets; the published counts come from the walks.
  const int64_t records = SightingCountForSize(st_dat.st_size) + free_size / 400;
  const std::string& tmp = scratch_->path();
  // Allows 200 bytes for a list line: 100,000 records make 20,000,000 bytes and so 8 buckets.
  for (size_t k = 0; k < 3; ++k)
    lists_[k] = std::make_unique<BucketSpill>(tmp, std::string(kLists[k].dir) + ".", SpillBuckets(records * 200));
  // The index has up to thousands of parts: a larger buffer writes each less often.
  words_ = std::make_unique<BucketSpill>(tmp, "w.", IndexPartsFor(records), 4u << 20);
  digits_ = SummaryDigitsFor(records);
  // One bucket for each possible prefix, 4096 for three digits, so a bucket is exactly one summary
  // file.
  summaries_ = std::make_unique<BucketSpill>(tmp, "r.", 1u << (4 * digits_));
  // The 256 buckets match the two-digit directories under s/, which Sweep goes through in the same
  // order.
  pages_ = std::make_unique<BucketSpill>(tmp, "p.", 256);

  SightingStats stats;
  if (!CountSightingStats(dat, o_.currentYear, stats)) return Fail(dat);
  if (!Sightings() || !FreeForm()) return false;
  // Buffered lines must reach the files before Lists and SearchIndex read them. A scratch write
  // that failed also ends the run here, before lists with rows missing are published.
  for (BucketSpill* spill : {lists_[0].get(), lists_[1].get(), lists_[2].get(), words_.get(), summaries_.get(),
                             pages_.get()})
    if (!spill->Flush()) return Fail(tmp + ": scratch files");
  if (auto journal = ReadTextLines(o_.dir + "/ufo.jnl")) {
    Write("journal.html", JournalPage(*journal, &r_.articles));
  } else {
    // Without a journal file the page is still written, saying there are no articles, so the front
    // page's link has a target.
    Write("journal.html", JournalPage({}, &r_.articles));
  }
  Lists();
  SearchIndex();
  Write("style.css", StyleSheet());
  // After an error the record of what was written may be incomplete, and sweeping by it would
  // delete good pages of an earlier run.
  if (!r_.error.empty()) return false;
  Sweep();
  IndexPage(stats);
  return r_.error.empty();
}

}  // namespace

// The result should come in fresh: the counters are added to, and an error already in it makes the
// run fail.
bool Publish(const PublishOptions& options, PublishResult& result) {
  Run run(options, result);
  return run.Go();
}

// Returns 0 when the archive is complete, 1 when the run failed and 2 for wrong arguments. The
// option may stand before, between or after the directories.
int RunPublishCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  PublishOptions o;
  std::vector<std::string> dirs;
  for (const std::string& a : args) {
    if (a == "--with-names") {
      o.withNames = true;
    } else if (!a.empty() && a[0] != '-' && dirs.size() < 2) {
      dirs.push_back(a);
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  if (dirs.size() != 2) {
    std::fputs(kUsage, err);
    return 2;
  }
  o.dir = dirs[0];
  o.out = dirs[1];
  RealClock clock;
  // Read once, so that a run lasting past New Year dates its first and last records by the same
  // rule.
  o.currentYear = clock.Now().year;
  PublishResult r;
  // Filesystem calls, number parsing and memory allocation can throw; this turns that into a
  // message and exit code 1.
  try {
    if (!Publish(o, r)) {
      std::fprintf(err, "kestrix --publish: %s\n", r.error.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(err, "kestrix --publish: %s\n", e.what());
    return 1;
  }
  std::fprintf(out,
               "sightings %lld, free-form reports %lld, journal articles %lld; "
               "files written %lld, unchanged %lld, removed %lld\n",
               static_cast<long long>(r.sightings), static_cast<long long>(r.freeForm),
               static_cast<long long>(r.articles), static_cast<long long>(r.written),
               static_cast<long long>(r.unchanged), static_cast<long long>(r.removed));
  return 0;
}

}  // namespace kx
