/*
 * Runs a line-based menu for adding, editing, listing and deleting records of the sighting file.
 * SysopEditor builds an Editor, whose Menu loops over the four operations; each goes back to the
 * file by its path, so no record is kept between choices. The end of input or a file error leaves
 * from any depth by throwing EditorQuit, which SysopEditor turns into its return code. The editor
 * works on CP437 text, and FdEditorInput and FdEditorOutput convert from and to UTF-8 at the
 * descriptors.
 */
#include "door/editor.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/cp437.h"
#include "common/files.h"
#include "common/sighting.h"
#include "common/text.h"
#include "framework/display.h"

namespace kx {
namespace {

// A line longer than this without a line end is handed over as it is.
constexpr size_t kMaxLine = 64 * 1024;
// poll() wakes this often while the sysop thinks.
constexpr int kPollMs = 1000;

// The field questions' labels, in field order.
constexpr std::array<const char*, 10> kLabels = {
    "UFO Shape", "Date of Sighting", "City/County", "State", "Time", "Hynek Classification",
    "Witnesses", "Sound", "Duration", "Comments (77 characters max)",
};

// Ends the editor with an exit code.
struct EditorQuit {
  // 0 for an ordinary end, including the end of input; 1 after a file error.
  int code;
};

// A number after a text: a blank, the digits and a trailing blank.
std::string Num(int64_t n) { return BlankNumber(n) + " "; }

// The whole-number part of the line's leading number, 0 when it has none.
int64_t RecordNumber(std::string_view line) {
  double v = LeadingNumber(line);
  if (!std::isfinite(v)) return 0;
  // The fraction is cut, not rounded: "2.9" names record 2, where NumericValue would give 3. The
  // limits are applied before the cast, because converting a double that does not fit the integer
  // type is undefined.
  v = std::trunc(v);
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(v);
}

class Editor {
 public:
  Editor(EditorInput& in, EditorOutput& out, const std::string& path) : in_(in), out_(out), path_(path) {}

  void Menu() {
    for (;;) {
      out_.SetColour(3);
      out_.Clear();
      for (const char* item : {"[1] Add New UFO Sighting", "[2] Edit a UFO Sighting", "[3] List UFO Sightings",
                               "[4] Delete A Sighting", "[5] Quit", ""})
        Line(item);
      // Blanks around the choice do not matter. Anything but 1 to 4, an empty line included,
      // leaves the menu.
      std::string choice = Trim(Read());
      if (choice == "1") {
        Add();
      } else if (choice == "2") {
        Edit();
      } else if (choice == "3") {
        List();
      } else if (choice == "4") {
        Delete();
      } else {
        return;
      }
    }
  }

 private:
  std::string Read() {
    std::optional<std::string> line = in_.ReadLine();
    // Callers therefore always get a line. When input ends among the field questions, the
    // unfinished record is dropped before anything is written.
    if (!line) throw EditorQuit{0};
    return *line;
  }

  void Line(std::string_view text) {
    out_.Write(text);
    out_.Write("\n");
  }

  [[noreturn]] void FileError(const char* what) {
    // Saved first, because the writes below may change errno. For the same reason this must be
    // called directly after the operation that failed.
    int err = errno;
    Line("");
    Line(std::string("Error: cannot ") + what + " " + path_ + ": " + std::strerror(err));
    throw EditorQuit{1};
  }

  int64_t Count() {
    int64_t count = CountSightings(path_);
    // FileError does not return, so callers get a count of 0 or more.
    if (count < 0) FileError("open");
    return count;
  }

  SightingRecord AskFields() {
    SightingRecord r;
    for (size_t i = 0; i < kSightingFields.size(); ++i) {
      if (i > 0) Line("");
      // The labels share their index with kSightingFields, so both tables must keep the same order
      // and there must be a label for every field.
      Line(kLabels[i]);
      Line("");
      r.*kSightingFields[i].member = FitField(Read(), kSightingFields[i].width);
    }
    return r;
  }

  void ShowRecord(const SightingRecord& raw) {
    SightingRecord r = FittedSighting(raw);
    Line(" Shape : " + r.shape);
    Line(" Date : " + r.dateSighted);
    Line(" City/County " + r.cityCounty);
    Line(" State : " + r.state);
    Line(" Time : " + r.timeSighted);
    Line(" Hynek : " + r.hynekClass);
    Line(" Witnesses : " + r.witnesses);
    Line(" Sound : " + r.sound);
    Line(" Duration : " + r.duration);
    Line(" Comments : ");
    Line(r.comments);
  }

  void Add() {
    for (;;) {
      out_.SetColour(15);
      out_.Clear();
      Line("There are" + Num(Count()) + " UFO Sightings");
      SightingRecord r = AskFields();
      if (!AppendSighting(path_, r)) FileError("write");
      Line("");
      out_.Write("Enter Another? ");
      std::string again = Read();
      if (again == "Y" || again == "y") continue;
      // N or Enter returns to the menu, while any other answer ends the whole editor with code 0.
      if (again == "N" || again == "n" || again.empty()) return;
      throw EditorQuit{0};
    }
  }

  void Edit() {
    out_.SetColour(3);
    out_.Clear();
    out_.Write("Number of Record to edit: ");
    int64_t n = RecordNumber(Read());
    SightingFile file;
    if (!file.Open(path_)) FileError("open");
    int64_t count = file.Count();
    // Text without a number gives 0 and is refused here as well.
    if (n < 1 || n > count) {
      // Nothing is read or written for a record that is not there.
      Line("");
      Line("Record" + Num(n) + "does not exist; there are" + Num(count) + "UFO Sightings.");
      out_.Write("Press Enter: ");
      Read();
      return;
    }
    std::optional<SightingRecord> old = file.Read(n);
    if (!old) FileError("read");
    // WriteSighting is given the path and not this object, so the editor holds no open file of its
    // own during the write.
    file.Close();
    ShowRecord(*old);
    Line("There are" + Num(count) + "UFO Sightings.");
    Line("Editing Record Number " + Num(n));
    // The old record is only shown. Every field is asked again, and an empty answer stores a blank
    // field instead of keeping the old value.
    SightingRecord r = AskFields();
    if (!WriteSighting(path_, n, r)) FileError("write");
    Line("");
    Line("Saving...");
  }

  void List() {
    out_.SetColour(14);
    out_.Clear();
    Line("Listing all UFO Records...");
    SightingFile file;
    if (!file.Open(path_)) FileError("open");
    int64_t count = file.Count();
    if (count == 0) return;
    struct stat st;
    // The division drops a partial record at the end: a file of two and a half records gives 2. If
    // stat fails, 0 makes the loop stop at its first record with the end message.
    int64_t whole = stat(ResolvePath(path_).c_str(), &st) == 0
                        ? static_cast<int64_t>(st.st_size) / static_cast<int64_t>(kSightingSize)
                        : 0;
    for (int64_t n = 1; n <= count; ++n) {
      out_.SetColour(14);
      std::optional<SightingRecord> r = n <= whole ? file.Read(n) : std::nullopt;
      if (!r) {
        // A trailing partial record counts but cannot be read whole.
        out_.Write("End of UFOs. Press Enter: ");
        Read();
        return;
      }
      ShowRecord(*r);
      Line("");
      out_.Write("Press Enter to continue... or Q to Quit ");
      std::string answer = Upper(Trim(Read()));
      out_.Clear();
      if (answer == "Q") return;
    }
  }

  void Delete() {
    out_.Clear();
    out_.SetColour(9);
    out_.Write("Number of Record to Delete: ");
    int64_t d = RecordNumber(Read());
    if (Count() <= 0) return;
    Line("Deleting record number " + Num(d));
    if (!DeleteSighting(path_, d)) FileError("rewrite");
    Line("Done");
  }

  // Borrowed, not owned: both must outlive the Editor, as they do in SysopEditor.
  EditorInput& in_;
  EditorOutput& out_;
  std::string path_;
};

}  // namespace

std::optional<std::string> FdEditorInput::ReadLine() {
  for (;;) {
    // The LF of a CR LF pair may arrive in a later read than its CR. The flag therefore waits,
    // across calls if need be, until there is a byte to look at; otherwise the pair would yield an
    // extra empty line.
    if (skip_lf_ && !buffer_.empty()) {
      if (buffer_[0] == '\n') buffer_.erase(0, 1);
      skip_lf_ = false;
    }
    size_t end = buffer_.find_first_of("\r\n");
    if (end != std::string::npos || buffer_.size() >= kMaxLine) {
      if (end == std::string::npos) end = kMaxLine;
      std::string line = buffer_.substr(0, end);
      skip_lf_ = end < buffer_.size() && buffer_[end] == '\r';
      buffer_.erase(0, std::min(buffer_.size(), end + 1));
      return Utf8ToCp437(line);
    }
    if (eof_) {
      // Text after the last line end is handed over as a final line; the next call finds the
      // buffer empty and reports the end.
      if (buffer_.empty()) return std::nullopt;
      std::string line;
      line.swap(buffer_);
      return Utf8ToCp437(line);
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, kPollMs);
    if (ready < 0) {
      // An interrupted poll is tried again. Any other error counts as the end of input, so the
      // loop cannot spin on it.
      if (errno != EINTR) eof_ = true;
      continue;
    }
    if (ready == 0) continue;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The end of the file and a lasting error are treated alike; text already buffered is still
    // delivered by the branch above.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void FdEditorOutput::SetColour(int fg) {
  // Control sequences go only to a terminal, so redirected output stays plain text.
  if (terminal_) Send(AnsiPair(fg, 0));
}

void FdEditorOutput::Clear() {
  if (terminal_) Send("\x1b[2J\x1b[H");
}

void FdEditorOutput::Write(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    Send(Cp437ToUtf8(text.substr(0, end)));
    // Text without a final LF is sent as it is, which leaves the cursor behind a prompt.
    if (end == std::string_view::npos) break;
    // Line ends are sent apart from the converted text because a terminal gets CR LF and other
    // output a bare LF.
    Send(terminal_ ? "\r\n" : "\n");
    text.remove_prefix(end + 1);
  }
}

void FdEditorOutput::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // write may take only part of the bytes, so the rest goes out in further rounds.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int SysopEditor(EditorInput& in, EditorOutput& out, const std::string& path) {
  Editor editor(in, out, path);
  int code = 0;
  try {
    editor.Menu();
  } catch (const EditorQuit& q) {
    code = q.code;
  }
  // Reached after a normal return and after an EditorQuit alike, so the terminal does not keep the
  // colour of the last screen.
  out.SetColour(7);
  return code;
}

}  // namespace kx
