// End-to-end harness: runs the real programs in temporary directories, on a pty
// or an inherited socket, and reads what the caller (and the sysop) would see
// on an 80x25 terminal emulated by libvterm.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kx {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on
// destruction unless KX_KEEP_TMP is set in the environment.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the directory.
  const std::string& path() const { return path_; }
  // Absolute path of `name` inside the directory.
  std::string File(std::string_view name) const;
  // Writes `bytes` to `name` (relative), creating parent directories; true on success.
  bool Write(std::string_view name, std::string_view bytes) const;
  // Contents of `name`, or an empty string when it cannot be read.
  std::string Read(std::string_view name) const;
  // True when `name` exists (file or directory).
  bool Exists(std::string_view name) const;
  // Copies the contents of `source_dir` recursively into the directory (or into
  // the subdirectory `into`), overwriting existing files; true on success.
  bool CopyIn(const std::string& source_dir, std::string_view into = "") const;
  // Leaves the directory in place on destruction, as KX_KEEP_TMP does.
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Path of a built program: $KX_BIN/<name> (KX_BIN defaults to ".").
std::string Binary(std::string_view name);
// The source tree: $KX_SOURCE (defaults to ".").
std::string SourceDir();

// An 80x25 terminal screen fed with a program's output.
class Terminal {
 public:
  // answer_queries=false makes a plain terminal: the answers to queries such as
  // ESC[6n are discarded instead of being kept for TakeReplies().
  explicit Terminal(bool answer_queries = true, int rows = 25, int cols = 80);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Interprets bytes; with cp437 the bytes >= 0x80 are shown as CP437 glyphs,
  // otherwise the bytes are UTF-8.
  void Feed(std::string_view bytes, bool cp437);
  // Row r (1-based) as UTF-8, one character per cell; `trim` drops trailing blanks.
  std::string Row(int r, bool trim = false) const;
  // True when some row contains `text` (UTF-8); text never matches across rows.
  bool Contains(std::string_view text) const;
  // All rows, trimmed, numbered, one per line: for failure messages.
  std::string Dump() const;
  // Character of cell (r, c), 1-based, as UTF-8; a blank cell is " ".
  std::string CellChar(int r, int c) const;
  // PC foreground colour 0-15 of the cell (bold with a dark colour reads as
  // bright); default is 7; -1 for colours with no PC equivalent.
  int CellFg(int r, int c) const;
  // PC background colour 0-7 (8-15 only when a bright background was set); default 0.
  int CellBg(int r, int c) const;
  // True when the cell blinks (ESC[5m).
  bool CellBlink(int r, int c) const;
  // Cursor position, 1-based.
  int CursorRow() const;
  int CursorCol() const;
  // The answers the terminal produced since the last call (empty for a plain terminal).
  std::string TakeReplies();
  // Configuration: whether queries are answered, and the size.
  bool answers_queries() const { return answer_queries_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  static void OnOutput(const char* s, size_t len, void* user);

  VTerm* vt_;
  VTermScreen* screen_;
  bool answer_queries_;
  int rows_, cols_;
  std::string replies_;
};

// How a Session hands the caller's line to the program.
enum class LineMode { kPty, kSocket };

// What a Session runs and how.
struct SessionOptions {
  // Program and arguments; argv[0] is the path (or a name looked up in PATH).
  std::vector<std::string> argv;
  // Environment additions (replacing variables of the same name).
  std::vector<std::pair<std::string, std::string>> env;
  // Working directory of the child; empty keeps the current one.
  std::string cwd;
  // How the caller's line is handed over.
  LineMode mode = LineMode::kPty;
  // Socket mode: the descriptor number the child finds its end of the line on.
  int socket_fd = 5;
  // Socket mode: decode telnet commands in the output and double 0xFF in Send().
  bool telnet = false;
  // Socket mode: give the child a second pty as stdin/stdout/controlling terminal
  // (the sysop's terminal, read as UTF-8); otherwise stdin/stdout are /dev/null.
  bool sysop_pty = false;
  // Pty mode: give the child a second pty (the sysop's terminal, read as UTF-8)
  // as its controlling terminal only; stdin/stdout stay on the caller's pty.
  bool sysop_ctty = false;
  // Rows and columns of the sysop's terminal (its pty and its screen).
  int sysop_rows = 25;
  int sysop_cols = 80;
  // The caller's terminal reads the output as CP437 (else UTF-8).
  bool cp437 = true;
  // The caller's terminal answers queries like ESC[6n; false makes a plain terminal.
  bool answer_queries = true;
  // Run as root only: the child's user and group (with no other groups) when
  // not -1, and its umask when not -1, set just before it starts the program.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  int umask = -1;
  // File the child's stderr is appended to; empty: the pty in pty mode, the
  // sysop pty in socket mode with sysop_pty, the test's own stderr otherwise.
  std::string stderr_log;
};

// One run of a program with a caller on the other end of its line.
class Session {
 public:
  // Does nothing until Start().
  Session();
  ~Session();  // Kills and reaps the child if it still runs.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the program; false (with error()) when it cannot be started or executed.
  bool Start(const SessionOptions& options);
  // Why Start() failed.
  const std::string& error() const { return error_; }

  // Sends the caller's bytes (0xFF doubled on a telnet line).
  bool Send(std::string_view bytes);
  // Sends bytes exactly as given.
  bool SendRaw(std::string_view bytes);
  // Sends bytes typed on the sysop's terminal.
  bool SendSysop(std::string_view bytes);

  // Reads output for `ms` milliseconds, feeding the terminals and sending their
  // answers back; true when anything arrived.
  bool Pump(int ms);
  // Pumps until done() holds; false on timeout or when every output closed first.
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 5000);
  // Pumps until the caller's screen contains `text`; false on timeout or when the
  // line closed without it appearing.
  bool WaitFor(std::string_view text, int timeout_ms = 5000);
  // Same for the sysop's screen.
  bool WaitForSysop(std::string_view text, int timeout_ms = 5000);
  // Pumps until the raw caller output contains `bytes`.
  bool WaitForOutput(std::string_view bytes, int timeout_ms = 5000);
  // Waits for the child to end (pumping meanwhile): its exit code, 128+signal when
  // killed by a signal, or -1 on timeout. Once reaped, returns the same value again.
  int WaitExit(int timeout_ms = 5000);
  // The signal that ended the child, or 0.
  int TermSignal() const;

  // Closes the harness end of the line: a pty hang-up (SIGHUP, EIO) or socket EOF.
  void HangUp();
  // Closes the harness end of the sysop's terminal: its pty hangs up.
  void HangUpSysop();
  // SIGKILLs the child (and its process group) and reaps it.
  void Kill();

  // The caller's screen and the sysop's screen.
  Terminal& Caller() { return *caller_; }
  Terminal& Sysop() { return *sysop_; }
  // Every byte received on the caller's line, before any decoding.
  const std::string& Output() const { return output_; }
  // The data bytes among them: Output() with telnet commands taken out (and
  // IAC IAC as one 0xFF) on a telnet line, else the same bytes.
  const std::string& Data() const { return data_; }
  // The harness end of the caller's line, for polling; -1 once it is closed.
  int LineFd() const { return line_fd_; }
  // Called after each piece of caller output reaches Output() and before the
  // screen takes it in, so a caller can answer at once (benchmarks use it to
  // keep their own screen work out of the program's way); empty: none.
  void OnOutput(std::function<void()> f) { on_output_ = std::move(f); }
  // Every byte received on the sysop's terminal.
  const std::string& SysopOutput() const { return sysop_output_; }
  // The child's process id (it leads its own session and process group).
  pid_t Pid() const { return pid_; }
  // True once the child has been reaped.
  bool Exited() const { return reaped_; }

 private:
  bool WriteAll(int fd, std::string_view bytes);
  // Polls the open outputs (and the child) up to timeout_ms, handling one batch.
  bool PumpOnce(int timeout_ms);
  void HandleCaller(std::string_view raw);
  std::string TelnetDecode(std::string_view raw);
  bool TryReap();
  void CloseAll();

  SessionOptions options_;
  std::unique_ptr<Terminal> caller_;
  std::unique_ptr<Terminal> sysop_;
  int line_fd_ = -1;   // pty master or socket, harness side
  int sysop_fd_ = -1;  // sysop pty master
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string error_;
  std::string output_;
  std::function<void()> on_output_;
  std::string data_;
  std::string sysop_output_;
  int telnet_state_ = 0;
};

// True when the process no longer runs (absent, or a zombie).
bool ProcessGone(pid_t pid);
// The live processes whose parent is `pid`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);
// User plus system CPU time of the process in seconds, or -1 if unreadable.
double CpuSeconds(pid_t pid);

}  // namespace kx
