# Sourced by the bash tests and CI's checks: how a test says that it failed or is skipped, and how
# output is compared.

# Ends the test as skipped (ctest's SKIP_RETURN_CODE), saying why.
skip() {
  echo "skipped: $*"
  exit 77
}

# The programs, as CMakeLists.txt lists them (its one line set(PROGRAMS ...)), for a script that
# has no build folder; one that has one reads the build's programs.txt. A name a line.
listed_programs() { # source folder
  sed -n 's/^set(PROGRAMS \([a-z0-9 -]*\))$/\1/p' "$1/CMakeLists.txt" | tr ' ' '\n' | grep .
}

# Ends the test or check as failed, saying why.
fail() {
  echo "$*"
  exit 1
}

# valgrind as the tests run a program under it (CASE_WRAPPER, SWEEP_WRAPPER): any error, any leak
# and any uninitialised read fails the run, with status 88.
VALGRIND_OPTIONS="--quiet --vgdb=no --error-exitcode=88 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all"

# The command that a wrapper names, with VALGRIND_OPTIONS where it is valgrind.
wrapper_command() { # wrapper
  if [[ ${1%% *} == valgrind || ${1%% *} == */valgrind ]]; then
    echo "$1 $VALGRIND_OPTIONS"
  else
    echo "$1"
  fi
}

# Ends the test as skipped unless each of the given commands is installed.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

# Compares two files byte for byte; where they differ, says so and shows both, line by line
# (cat -A: $ marks a line end, ^M a carriage return), and returns 1.
same() { # what, expected file, actual file
  cmp -s "$2" "$3" && return 0
  echo "$1 differs (expected first, \$ marks a line end):"
  diff -u --label expected --label actual <(cat -A "$2") <(cat -A "$3") | tail -n +3
  return 1
}

# Sets args, input, stdout, stderr and status to the fields of a case of the table (tests/cases.txt),
# as tests/case-table reads it.
read_case() { # table, program, case
  local fields
  fields=$(bash "$(dirname "${BASH_SOURCE[0]}")/case-table" "$1" case "$2" "$3") || exit 1
  { IFS= read -r args; IFS= read -r input; IFS= read -r stdout; IFS= read -r stderr; IFS= read -r status; } <<<"$fields"
}

# ld.so splits LD_PRELOAD at blanks and colons, which the path of a build folder may hold: each
# library is preloaded through a link of its own in a temporary folder whose path holds neither.
# That folder is TMPDIR's, or one under /tmp where TMPDIR's path holds a blank or a colon.
temporary_folder() {
  local folder
  folder=$(mktemp -d)
  if [[ $folder == *[[:space:]:]* ]]; then
    rmdir "$folder"
    folder=$(mktemp -d -p /tmp)
  fi
  echo "$folder"
}
# Prints LD_PRELOAD's value for the given libraries, each through a link in FOLDER, a folder of
# temporary_folder's.
preload_through() { # folder, libraries...
  local folder=$1 library n=0 value=""
  shift
  for library; do
    n=$((n + 1))
    ln -sfn "$library" "$folder/preload-$n.so"
    value=${value:+$value:}$folder/preload-$n.so
  done
  echo "$value"
}
