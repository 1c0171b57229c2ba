/*
 * Runs a program as a child on a pty or a socket pair and keeps, for a test, the screens its two
 * terminals would show. Start forks and execs; after that PumpOnce is where output is read: caller
 * bytes go to the raw log, through telnet decoding when that is on, then into a libvterm screen
 * whose query answers are sent back. No thread reads in the background, so logs and screens change
 * only while a call such as Pump, a wait or a blocked write is pumping. Scratch directories that
 * remove themselves and /proc lookups for checking on processes complete the set.
 */
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/cp437.h"

extern char** environ;

namespace kx {

namespace fs = std::filesystem;

namespace {

// Bounds one whole WriteAll call, however many partial writes it takes.
constexpr int kWriteTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as "wait forever". Fractions are cut off, so
// with 0.9 ms left the deadline already counts as reached.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void SetNonBlockCloexec(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Fields of /proc/<pid>/stat after the command name; empty if unreadable.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  // The command name stands in parentheses and may itself hold spaces or ")", so the split starts
  // after the last one: "12 (a) b) S 1" yields "S" and "1".
  size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

}  // namespace

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  std::string base = EnvOr("TMPDIR", "/tmp");
  std::string templ = base + "/kx_e2e_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy. If
  // it fails, path_ stays empty and the destructor removes nothing.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

// The directory outlives the object when keep_ is set or KX_KEEP_TMP exists in the environment,
// even with an empty value.
TempDir::~TempDir() {
  if (path_.empty() || keep_ || std::getenv("KX_KEEP_TMP") != nullptr) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

// Parent directories are made on the way, so a name such as "files/a.txt" works in a fresh
// directory. An existing file is replaced.
bool TempDir::Write(std::string_view name, std::string_view bytes) const {
  fs::path p = File(name);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first makes a failed write, such as on a full disk, show in the stream state that is
  // returned.
  return static_cast<bool>(out.flush());
}

// A file that cannot be opened reads as an empty string, just like an empty file; Exists tells the
// two apart.
std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(File(name), ec);
}

// Copies what is inside source_dir, not the directory itself, because the target already exists
// when the copy starts.
bool TempDir::CopyIn(const std::string& source_dir, std::string_view into) const {
  std::error_code ec;
  fs::path target = into.empty() ? fs::path(path_) : fs::path(File(into));
  fs::create_directories(target, ec);
  fs::copy(source_dir, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string Binary(std::string_view name) { return EnvOr("KX_BIN", ".") + "/" + std::string(name); }

std::string SourceDir() { return EnvOr("KX_SOURCE", "."); }

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(bool answer_queries, int rows, int cols)
    : answer_queries_(answer_queries), rows_(rows), cols_(cols) {
  // The emulator takes UTF-8 only, which is why Feed converts CP437 before writing. The callback
  // is given this object's address, so a Terminal must stay where it was built.
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Terminal::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() { vterm_free(vt_); }

// libvterm calls this while it parses input that asks for an answer, such as a cursor position
// query. With answer_queries_ off the answer is dropped, and the program sees a terminal that
// stays silent.
void Terminal::OnOutput(const char* s, size_t len, void* user) {
  auto* self = static_cast<Terminal*>(user);
  if (self->answer_queries_) self->replies_.append(s, len);
}

void Terminal::Feed(std::string_view bytes, bool cp437) {
  std::string utf8 = cp437 ? Cp437StreamToUtf8(bytes) : std::string(bytes);
  if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
}

// Rows and columns count from 1, while libvterm counts from 0. A position off the screen gives an
// empty string, and a cell that was not written gives a space, so columns stay aligned when Row
// joins them.
std::string Terminal::CellChar(int r, int c) const {
  if (r < 1 || r > rows_ || c < 1 || c > cols_) return "";
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell)) return " ";
  std::string out;
  // libvterm puts -1 in the cell covered by the right half of a double-width character.
  if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) return " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(out, cell.chars[i]);
  return out;
}

std::string Terminal::Row(int r, bool trim) const {
  std::string out;
  if (r < 1 || r > rows_) return out;
  // Counts bytes, not columns, since one cell can take several bytes in UTF-8. It marks the end of
  // the last cell that is not a space, so trimming cuts trailing blanks without splitting a
  // character.
  size_t keep = 0;
  for (int c = 1; c <= cols_; ++c) {
    std::string ch = CellChar(r, c);
    out += ch;
    if (ch != " ") keep = out.size();
  }
  if (trim) out.resize(keep);
  return out;
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool Terminal::Contains(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (Row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Terminal::Dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out += num;
    out += Row(r, true);
    out += '\n';
  }
  return out;
}

namespace {

// PC colour number of an ANSI colour index 0-15.
int AnsiToPc(int index) {
  // The two numberings swap the red and blue bits: ANSI 1 becomes 4, and ANSI 3 becomes 6. The
  // bright half keeps its offset, so index 9 gives 4 + 8 = 12.
  static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPc[index & 7] + (index >= 8 ? 8 : 0);
}

}  // namespace

// Returns a PC colour 0-15, or -1 for a colour outside the first 16, such as an RGB one. Bold
// moves a dark colour to its bright partner: bold ANSI 3 is 6, then 14. A colour that is already
// bright is left alone.
int Terminal::CellFg(int r, int c) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell)) return -1;
  int pc;
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    pc = 7;
  } else if (VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx < 16) {
    pc = AnsiToPc(cell.fg.indexed.idx);
  } else {
    return -1;
  }
  if (cell.attrs.bold && pc < 8) pc += 8;
  return pc;
}

// The default background counts as black, 0. Bold does not affect it, unlike the foreground.
int Terminal::CellBg(int r, int c) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell)) return -1;
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 16) return AnsiToPc(cell.bg.indexed.idx);
  return -1;
}

bool Terminal::CellBlink(int r, int c) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell)) return false;
  return cell.attrs.blink;
}

int Terminal::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int Terminal::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// Swapping leaves replies_ empty, so an answer is sent back once only.
std::string Terminal::TakeReplies() {
  std::string out;
  out.swap(replies_);
  return out;
}

// ---------------------------------------------------------------- Session

Session::Session() : caller_(std::make_unique<Terminal>()), sysop_(std::make_unique<Terminal>()) {}

// A child still running is killed and reaped, so a test that stops early leaves no process or
// zombie behind.
Session::~Session() {
  if (pid_ > 0 && !reaped_) Kill();
  CloseAll();
}

// Setting each descriptor to -1 makes a second call harmless and tells the pump and the waits that
// the channel is gone.
void Session::CloseAll() {
  for (int* fd : {&line_fd_, &sysop_fd_, &pidfd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Returns true once exec has succeeded, not merely after fork; otherwise error() tells which step
// failed. One object runs one child: pid_ stays set after an exit or a failed exec, so another
// call is refused.
bool Session::Start(const SessionOptions& options) {
  if (pid_ > 0) {
    error_ = "already started";
    return false;
  }
  if (options.argv.empty()) {
    error_ = "empty argv";
    return false;
  }
  options_ = options;
  caller_ = std::make_unique<Terminal>(options.answer_queries);
  sysop_ = std::make_unique<Terminal>(true, options.sysop_rows, options.sysop_cols);
  // Applies to the whole test process: a write to a closed peer then fails with an error instead
  // of ending the test run. The child puts the default back before exec, since an ignored signal
  // would stay ignored in the new program.
  signal(SIGPIPE, SIG_IGN);

  struct winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  struct winsize sysop_ws = ws;
  sysop_ws.ws_row = static_cast<unsigned short>(options.sysop_rows);
  sysop_ws.ws_col = static_cast<unsigned short>(options.sysop_cols);
  int line_child = -1, sysop_child = -1, err_child = -1;
  auto fail = [&](const std::string& what) {
    // errno is turned into text before the closes below, which could change it.
    error_ = what + ": " + std::strerror(errno);
    for (int fd : {line_child, sysop_child, err_child}) {
      if (fd >= 0) close(fd);
    }
    CloseAll();
    return false;
  };

  // On a pty the second terminal exists only as a controlling terminal (sysop_ctty). On a socket
  // it is the program's own console (sysop_pty), and without it the program has no terminal at
  // all.
  if (options.mode == LineMode::kPty) {
    if (openpty(&line_fd_, &line_child, nullptr, nullptr, &ws) != 0) return fail("openpty");
    if (options.sysop_ctty && openpty(&sysop_fd_, &sysop_child, nullptr, nullptr, &sysop_ws) != 0) {
      return fail("openpty");
    }
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return fail("socketpair");
    line_fd_ = sv[0];
    line_child = sv[1];
    if (options.sysop_pty && openpty(&sysop_fd_, &sysop_child, nullptr, nullptr, &sysop_ws) != 0) {
      return fail("openpty");
    }
  }
  // PumpOnce reads until EAGAIN, so a blocking descriptor would hang it. Close-on-exec keeps the
  // master ends out of the child, where an open copy would hide a hang-up.
  SetNonBlockCloexec(line_fd_);
  if (sysop_fd_ >= 0) SetNonBlockCloexec(sysop_fd_);
  if (!options.stderr_log.empty()) {
    err_child = open(options.stderr_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err_child < 0) return fail("open " + options.stderr_log);
  }

  // Everything the child needs is prepared before fork: it only makes system calls.
  std::vector<std::string> env_store;
  // An inherited entry is left out when options.env has the same name, and the new value is
  // appended afterwards. With TERM given as "ansi", the child gets just that one TERM.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : options.env) replaced |= (k == name);
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // Pointers are taken only after env_store is complete, because growing the vector could move its
  // strings and leave them dangling.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = options.argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  int target_fd = options.socket_fd;

  int report[2];  // exec failure report; closed by a successful exec
  if (pipe2(report, O_CLOEXEC) != 0) return fail("pipe");

  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return fail("fork");
  }
  if (pid == 0) {
    // Sends the stage and errno through the pipe for Start to report. _exit skips the exit
    // handlers and stdio buffers copied from the test process, which would otherwise run or be
    // written twice.
    auto die = [&](int stage) {
      int e[2] = {stage, errno};
      ssize_t ignored = write(report[1], e, sizeof e);
      (void)ignored;
      _exit(127);
    };
    // The signal mask survives exec, so the program would otherwise start with whatever the test
    // process had blocked.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // A new session has no controlling terminal, which TIOCSCTTY requires of its caller. It also
    // makes the child a group leader, so that Kill can reach the whole group through -pid_.
    setsid();
    // Move the descriptors out of the way of the numbers they go to.
    int line = fcntl(line_child, F_DUPFD_CLOEXEC, 100);
    int sysop = sysop_child >= 0 ? fcntl(sysop_child, F_DUPFD_CLOEXEC, 100) : -1;
    int err = err_child >= 0 ? fcntl(err_child, F_DUPFD_CLOEXEC, 100) : -1;
    // The report pipe moves as well, because the dup2 calls below could land on its old number and
    // leave die with nowhere to write.
    int rep = fcntl(report[1], F_DUPFD_CLOEXEC, 100);
    report[1] = rep;
    if (line < 0 || rep < 0) die(1);
    // On a socket the standard descriptors belong to the sysop's pty, or to /dev/null when there
    // is none. The caller's line then goes to target_fd alone.
    int term = options.mode == LineMode::kPty ? line : sysop;
    // The terminal that becomes the controlling one: the caller's pty, or the
    // sysop's pty when it is asked for as the controlling terminal only.
    int ctty = options.mode == LineMode::kPty && sysop >= 0 ? sysop : term;
    if (term >= 0) {
      if (ioctl(ctty, TIOCSCTTY, 0) != 0) die(2);
      dup2(term, 0);
      dup2(term, 1);
      dup2(err >= 0 ? err : term, 2);
    } else {
      int null = open("/dev/null", O_RDWR);
      if (null < 0) die(3);
      dup2(null, 0);
      dup2(null, 1);
      if (err >= 0) dup2(err, 2);
      // If one of 0 to 2 was closed, open may have returned that very number, which has to stay
      // open.
      if (null > 2) close(null);
    }
    if (options.mode == LineMode::kSocket) {
      if (dup2(line, target_fd) < 0) die(4);
      // dup2 clears close-on-exec on a new copy but does nothing when both numbers are equal, as
      // when the moved line and target_fd are both 100. The flag is therefore cleared explicitly.
      fcntl(target_fd, F_SETFD, 0);
    }
    // Everything else closes on exec (the report pipe must stay open until then).
    if (options.mode == LineMode::kSocket && target_fd > 2) {
      // Two ranges leave a gap for the socket: with target_fd 5 they mark 3 to 4 and 6 upwards.
      close_range(3, static_cast<unsigned>(target_fd) - 1, CLOSE_RANGE_CLOEXEC);
      close_range(static_cast<unsigned>(target_fd) + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    } else {
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    }
    // A controlling terminal that only the program opens by name keeps one
    // descriptor of its own across exec: with no slave open the master reads
    // EIO, the harness closes it and the program's session is hung up.
    if (options.mode == LineMode::kPty && sysop >= 0) fcntl(sysop, F_SETFD, 0);
    // Comes before exec, so a relative program path such as "./door" is looked up from the new
    // directory.
    if (cwd && chdir(cwd) != 0) die(5);
    // Groups go first, because setuid gives up the privilege that setgroups and setgid need. An id
    // of -1 leaves the current one.
    if (options.gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0)) die(7);
    if (options.uid != static_cast<uid_t>(-1) && setuid(options.uid) != 0) die(7);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    // Returns only on failure. A name without a slash is searched in the PATH of the calling
    // process, not in the one passed in envp.
    execvpe(argv[0], argv.data(), envp.data());
    die(6);
  }

  // While the parent held its own write end, the read below would not see end of file after a
  // successful exec.
  close(report[1]);
  // The child has its own copies. If these stayed open, the line would show no end of file or EIO
  // after the program had gone.
  for (int fd : {line_child, sysop_child, err_child}) {
    if (fd >= 0) close(fd);
  }
  pid_ = pid;
  // A pidfd becomes readable when the process exits, which lets poll wait for output and exit
  // together. If the call fails it is -1, and WaitExit falls back to short polls.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int e[2] = {0, 0};
  ssize_t n;
  do {
    // Blocks until the child has exec'd or failed. A successful exec closes the pipe and gives 0
    // bytes; a failure gives both ints.
    n = read(report[0], e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    // Indexed by the number passed to die, so the two must change together. Entry 7 also covers a
    // failure to set the groups.
    static const char* kStage[] = {"?", "dup", "TIOCSCTTY", "/dev/null", "dup2", "chdir", "exec", "setuid"};
    error_ = std::string(kStage[e[0] >= 0 && e[0] <= 7 ? e[0] : 0]) + " " + options.argv[0] + ": " +
             std::strerror(e[1]);
    // Reaps the child, which has already left through _exit.
    WaitExit(2000);
    return false;
  }
  return true;
}

// Returns true when all bytes were taken by the kernel, not when the program has read them. On
// false, some of them may already have gone out.
bool Session::WriteAll(int fd, std::string_view bytes) {
  if (fd < 0) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  while (!bytes.empty()) {
    ssize_t n = fd == line_fd_ && options_.mode == LineMode::kSocket
                    ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                    : write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (MsLeft(deadline) == 0) return false;
    // The child may be blocked on its own output: drain it while waiting.
    pollfd p = {fd, POLLOUT, 0};
    // When there is no room yet, reading for up to 20 ms frees a child stuck on its own full
    // output; without that both sides could wait for each other.
    if (poll(&p, 1, 0) <= 0) PumpOnce(std::min(MsLeft(deadline), 20));
  }
  return true;
}

// In telnet mode a data byte 0xFF is doubled so that it is not taken for a command. SendRaw skips
// this, which suits bytes that are telnet commands themselves.
bool Session::Send(std::string_view bytes) {
  if (!options_.telnet) return SendRaw(bytes);
  std::string encoded;
  for (char ch : bytes) {
    encoded += ch;
    if (static_cast<uint8_t>(ch) == 0xFF) encoded += ch;
  }
  return SendRaw(encoded);
}

bool Session::SendRaw(std::string_view bytes) { return WriteAll(line_fd_, bytes); }

bool Session::SendSysop(std::string_view bytes) { return WriteAll(sysop_fd_, bytes); }

std::string Session::TelnetDecode(std::string_view raw) {
  // States: 0 data, 1 after IAC, 2 option byte of WILL/WONT/DO/DONT, 3 in SB, 4 IAC in SB.
  std::string out;
  // telnet_state_ is a member so that a command split between two reads is still recognised. For
  // "A FF FB 01 B" the states run 0, 1, 2, 0 and only "AB" comes out.
  for (char ch : raw) {
    uint8_t b = static_cast<uint8_t>(ch);
    switch (telnet_state_) {
      case 0:
        if (b == 0xFF) {
          telnet_state_ = 1;
        } else {
          out += ch;
        }
        break;
      case 1:
        if (b == 0xFF) {
          out += ch;
          telnet_state_ = 0;
        } else if (b >= 0xFB && b <= 0xFE) {
          telnet_state_ = 2;
        } else if (b == 0xFA) {
          telnet_state_ = 3;
        } else {
          telnet_state_ = 0;  // NOP, GA and the other two-byte commands
        }
        break;
      case 2:
        telnet_state_ = 0;
        break;
      case 3:
        if (b == 0xFF) telnet_state_ = 4;
        break;
      case 4:
        // Only 0xF0 ends the subnegotiation. Another byte after IAC, including a doubled 0xFF,
        // goes back to skipping.
        telnet_state_ = b == 0xF0 ? 0 : 3;
        break;
    }
  }
  return out;
}

// output_ keeps the bytes as they came, while data_ holds them after telnet decoding. Both grow
// for the whole session, so offsets into them stay valid.
void Session::HandleCaller(std::string_view raw) {
  output_.append(raw);
  // Runs when output_ already holds the new bytes but data_ and the screen do not yet.
  if (on_output_) on_output_();
  std::string data = options_.telnet ? TelnetDecode(raw) : std::string(raw);
  data_.append(data);
  caller_->Feed(data, options_.cp437);
  // libvterm produces its answers during Feed, so they are complete here. They go through Send and
  // thus get telnet escaping like typed keys.
  std::string replies = caller_->TakeReplies();
  if (!replies.empty()) Send(replies);
}

// waitpid delivers the status just once, so it is stored and later calls only return reaped_.
bool Session::TryReap() {
  if (reaped_ || pid_ <= 0) return reaped_;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

// One poll, then a full drain of whatever is ready. True means that bytes arrived; a timeout, a
// closed line or an exit alone gives false, so callers check those through the descriptors and
// reaped_.
bool Session::PumpOnce(int timeout_ms) {
  pollfd fds[3];
  int n = 0;
  int line_i = -1, sysop_i = -1;
  if (line_fd_ >= 0) {
    line_i = n;
    fds[n++] = {line_fd_, POLLIN, 0};
  }
  if (sysop_fd_ >= 0) {
    sysop_i = n;
    fds[n++] = {sysop_fd_, POLLIN, 0};
  }
  // A pidfd stays readable after the exit. Once the child is reaped it must be left out, or poll
  // would return at once each time and the waits would spin.
  if (pidfd_ >= 0 && !reaped_) fds[n++] = {pidfd_, POLLIN, 0};
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (r <= 0) return false;
  bool got = false;
  char buf[4096];
  auto drain = [&](int index, int& fd, std::string* log, bool caller) {
    // Any event leads to a read, not just POLLIN: a hang-up can come alone, and it is the failing
    // read that closes the descriptor.
    if (index < 0 || fds[index].revents == 0) return;
    for (;;) {
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0) {
        got = true;
        if (caller) {
          HandleCaller(std::string_view(buf, static_cast<size_t>(k)));
        } else {
          log->append(buf, static_cast<size_t>(k));
          sysop_->Feed(std::string_view(buf, static_cast<size_t>(k)), false);
          std::string replies = sysop_->TakeReplies();
          if (!replies.empty()) WriteAll(sysop_fd_, replies);
        }
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno == EAGAIN) return;
      // EOF, or EIO once every slave descriptor of a pty is closed.
      close(fd);
      fd = -1;
      return;
    }
  };
  drain(line_i, line_fd_, &output_, true);
  drain(sysop_i, sysop_fd_, &sysop_output_, false);
  TryReap();
  return got;
}

// Keeps pumping for the full time even after bytes arrive, so that late output can settle. It
// makes at least one pass with ms 0, and stops early once both lines are closed and no exit is
// left to wait for.
bool Session::Pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  bool got = false;
  do {
    if (line_fd_ < 0 && sysop_fd_ < 0 && (reaped_ || pidfd_ < 0)) break;
    got |= PumpOnce(MsLeft(deadline));
  } while (MsLeft(deadline) > 0);
  return got;
}

// The condition is tested before the first read and after each pump, so one that already holds
// returns at once, even with a timeout of 0.
bool Session::WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (MsLeft(deadline) == 0) return false;
    if (line_fd_ < 0 && sysop_fd_ < 0) {
      // Nothing can change the screens any more.
      return done();
    }
    PumpOnce(MsLeft(deadline));
  }
  return true;
}

// Looks at the current screen, so text that was cleared or scrolled off is missed, and text left
// from an earlier screen matches at once. Because the screen is checked before the descriptor,
// output that arrives just before the line closes still counts.
bool Session::WaitFor(std::string_view text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!caller_->Contains(text)) {
    if (line_fd_ < 0 || MsLeft(deadline) == 0) return false;
    PumpOnce(MsLeft(deadline));
  }
  return true;
}

bool Session::WaitForSysop(std::string_view text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!sysop_->Contains(text)) {
    if (sysop_fd_ < 0 || MsLeft(deadline) == 0) return false;
    PumpOnce(MsLeft(deadline));
  }
  return true;
}

// Searches the raw log from the start of the session, so an earlier occurrence is enough. Text
// need not be on the screen any more, but colour codes or telnet bytes inside it prevent a match.
bool Session::WaitForOutput(std::string_view bytes, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (output_.find(bytes) == std::string::npos) {
    if (line_fd_ < 0 || MsLeft(deadline) == 0) return false;
    PumpOnce(MsLeft(deadline));
  }
  return true;
}

// Gives the exit code, or 128 plus the signal number, so SIGKILL (9) gives 137. It is -1 when
// nothing was started or the time runs out; the child is then still running.
int Session::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!TryReap()) {
    if (MsLeft(deadline) == 0) return -1;
    if (pidfd_ >= 0) {
      PumpOnce(MsLeft(deadline));
    } else {
      // No pidfd: poll the outputs with a short timeout between reap attempts.
      if (line_fd_ < 0 && sysop_fd_ < 0) {
        poll(nullptr, 0, std::min(MsLeft(deadline), 10));
      } else {
        PumpOnce(std::min(MsLeft(deadline), 10));
      }
    }
  }
  // Collect whatever output is still buffered.
  while (PumpOnce(0)) {
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

int Session::TermSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

// The child holds no copy of this end, so closing it hangs up the pty, or gives end of file on a
// socket. Later sends return false.
void Session::HangUp() {
  if (line_fd_ >= 0) close(line_fd_);
  line_fd_ = -1;
}

void Session::HangUpSysop() {
  if (sysop_fd_ >= 0) close(sysop_fd_);
  sysop_fd_ = -1;
}

void Session::Kill() {
  if (pid_ <= 0 || reaped_) return;
  // The negative number reaches the whole process group, including helpers the program started
  // that stayed in it. The second call covers a child that leads no group.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
}

// ---------------------------------------------------------------- /proc helpers

bool ProcessGone(pid_t pid) {
  // A zombie counts as gone: it has exited and only waits for its parent to collect it.
  std::vector<std::string> f = StatFields(pid);
  return f.empty() || f[0] == "Z" || f[0] == "X";
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    char* end;
    long p = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not process numbers, such as "self". A process that ends during the
    // scan yields no fields and is skipped below.
    if (*end != '\0' || p <= 0) continue;
    std::vector<std::string> f = StatFields(static_cast<pid_t>(p));
    // Field 1 is the parent's pid, so only direct children match, not grandchildren.
    if (f.size() > 1 && f[0] != "Z" && f[0] != "X" && std::atol(f[1].c_str()) == pid) {
      out.push_back(static_cast<pid_t>(p));
    }
  }
  closedir(d);
  return out;
}

// Processor time used so far, in user and kernel mode together, or -1 if the process cannot be
// read. At 100 ticks a second, 150 + 50 ticks give 2.0.
double CpuSeconds(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  // utime and stime are fields 14 and 15 of the file: 11 and 12 after the name.
  if (f.size() < 13) return -1;
  double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kx
