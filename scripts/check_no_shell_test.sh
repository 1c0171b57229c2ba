#!/bin/sh
# Checks scripts/check_no_shell.sh on a small tree: every line of bad.cc must
# be reported and no line of good.cc.
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-noshell.XXXXXX") || exit 2
trap 'rm -rf "$dir"' EXIT
cat >"$dir/bad.cc" <<'CODE'
  int a = system(command.c_str());
  std::system("ls");
  FILE* f = popen(cmd, "r");
  RunProcess({"sh", "-c", "grep " + word});
  RunProcess({"/bin/sh", "-c", command});
  execl("/bin/sh", "sh", "-c", text, nullptr);
  argv = {"bash", "-lc", std::string("cd ") + dir};
  argv = {"/usr/bin/dash", "-ec",
          built};
CODE
cat >"$dir/good.cc" <<'CODE'
  // Never call system() or popen() here.
  RunProcess({"sh", "-c", "exit 7"});
  RunProcess({"sh", "-c", "test -e \"$1\" && echo yes", "sh", path});
  RunProcess({"sh", "-c",
              "echo one" " two"});
  RunProcess({"grep", "-c", "-F", "--", word, "ufo.dat"});
  std::filesystem::remove(path);
  int subsystem = FileSystem(path);
  o.argv = {"/bin/sh", "-c", script};  // shell-fixture: a test harness
  RunInteractiveShell("/bin/sh");
CODE
out=$(sh "$here/check_no_shell.sh" "$dir")
status=$?
reported=$(printf '%s\n' "$out" | grep -c '^\./bad\.cc:')
wrong=$(printf '%s\n' "$out" | grep -c '^\./good\.cc:')
printf '%s\n' "$out"
if [ "$status" -ne 1 ] || [ "$reported" -ne 8 ] || [ "$wrong" -ne 0 ]; then
  echo "check_no_shell.sh: expected 8 reports from bad.cc and none from good.cc (status $status)"
  exit 1
fi
