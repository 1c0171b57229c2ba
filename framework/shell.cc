#include "framework/shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/display.h"
#include "framework/input.h"
#include "framework/scrsave.h"

namespace kx {
namespace {

// How long one wait for the shell to end blocks before looking again.
constexpr int kChildPollMs = 1000;

// Blocks until the child ends; its exit code or 128 + signal, -1 on error.
int WaitForChild(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int result = -1;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) result = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, kChildPollMs);
    } else {
      poll(nullptr, 0, kChildPollMs / 5);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

// Gives the terminal's foreground back to `group` when a job-control shell left
// another group there. SIGTTOU is held off, so a background door may do this.
void RestoreForeground(int tty_fd, pid_t group) {
  if (group <= 0 || tcgetpgrp(tty_fd) == group) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty_fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int RunInteractiveShell(int tty_fd) {
  const char* env = std::getenv("SHELL");
  std::string path = (env && env[0] == '/') ? env : "/bin/sh";
  std::string name = path.substr(path.rfind('/') + 1);
  std::vector<char*> argv{name.data(), nullptr};
  const pid_t foreground = tty_fd >= 0 ? tcgetpgrp(tty_fd) : -1;

  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only system calls from here on.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (tty_fd >= 0) {
      for (int fd = 0; fd <= 2; ++fd) {
        if (tty_fd != fd) dup2(tty_fd, fd);
      }
    }
    close_range(3, ~0U, 0);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  const int result = pid > 0 ? WaitForChild(pid) : -1;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (tty_fd >= 0) RestoreForeground(tty_fd, foreground);
  return result;
}

void SysopShell(Session& s) {
  if (!s.runSysopShell) return;
  ConsoleState& con = s.con;
  SavedScreen saved;
  SaveScreen(s, saved);
  const int16_t row = con.cursorRow, col = con.cursorCol;
  const std::string input = con.inputText;

  NewLines(s, 1);
  DisplayText(s, "Sysop has exited to DOS ...", 12, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  NewLines(s, 1);

  LocalConsole* local = s.local;
  if (local) {
    local->SetWindow(1, 25);
    local->SetColour(7, 0);
    local->ClearWindow();
    local->Present();
    local->Release();
  }
  FlushCaller(s);  // the caller is told before the shell runs
  s.runSysopShell(s);
  if (local) {
    local->Resume();
    local->ClearWindow();
    local->SetWindow(1, 23);
  }
  // Keys typed for the shell are not answers to the door.
  if (s.keyboard) s.keyboard->Flush();
  NoteActivity(s);

  ClearScreen(s, 0);
  NewLines(s, 2);
  DisplayText(s, "I'm back. Thanks for waiting!", 11, 0, 0, 0, 0, 0, 1, 1, 0, 0);
  PressEnter(s);
  RestoreScreen(s, saved);
  con.cursorRow = row;
  con.cursorCol = col;
  DisplayText(s, "", 15, 0, 0, 0, row, col, 0, 0, 0, 0);
  con.inputText = input;
}

}  // namespace kx
