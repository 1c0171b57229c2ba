#!/bin/sh
# Fails when code hands text to a shell: any call of system() or popen(), or a
# shell (sh, bash, dash, ... by name or path) run with "-c" and a command that
# is not fixed string literals. Checks every .cc, .h and .c under the source
# tree given (default: the current directory), build directories left out.
# A test fixture that has to run a shell script it builds says so with
# "shell-fixture:" in a comment on that line.
# Usage: check_no_shell.sh [SOURCE_DIR]
root=${1:-.}
cd "$root" || exit 2
find . \( -path ./.git -o -path './build*' \) -prune -o \
  \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -type f -print | sort | xargs awk '
function literal(text) {
  return text ~ /^[ \t]*("([^"\\]|\\.)*"[ \t]*)+[,})]/
}
function report(where, why, text) {
  print where ": " why ": " text
  found++
}
FNR == 1 { pending = "" }
{
  line = $0
  code = line
  sub(/\/\/.*$/, "", code)
  allowed = line ~ /shell-fixture:/
  if (pending != "") {
    if (!literal(code) && !allowed) report(pending, "a shell run with built text", pending_text)
    pending = ""
  }
  if (allowed) next
  if (code ~ /(^|[^A-Za-z0-9_])system[ \t]*\(/) {
    report(FILENAME ":" FNR, "system()", line)
  } else if (code ~ /(^|[^A-Za-z0-9_])popen[ \t]*\(/) {
    report(FILENAME ":" FNR, "popen()", line)
  } else if (match(code, /"([^"]*\/)?(ba|da|z|k|c|tc|fi)?sh"[ \t]*,[ \t]*"-[A-Za-z]*c[A-Za-z]*"[ \t]*,?/)) {
    rest = substr(code, RSTART + RLENGTH)
    if (rest ~ /^[ \t]*$/) {
      pending = FILENAME ":" FNR
      pending_text = line
    } else if (!literal(rest)) {
      report(FILENAME ":" FNR, "a shell run with built text", line)
    }
  }
}
END {
  if (found) {
    print found " place(s) hand built text to a shell; run programs with an argv list instead"
    exit 1
  }
  print "no shell calls with built text"
}' || exit 1
