# Sourced by the benchmark scripts after they set `build`: the checks that
# the program and the tools they run are there, the temporary folder, the
# generator of a document of a given size, the timers (best of N wall
# seconds; seconds with peak memory) and the ratio.

program=$build/src/app/ostxslt

# The timers read the wall clock from the shell itself ($EPOCHREALTIME,
# bash 5): a `date` process on each side of a run added the start of a
# process to every time, the same few milliseconds for both processors,
# which pulled the ratios of short runs toward 1. The shell writes it with
# the decimal point of the C locale.
export LC_NUMERIC=C

# need_built PATH ADVICE: ends the run when PATH is not an executable built
# file, saying how to build it.
need_built() {
  if [ ! -x "$1" ]; then
    echo "no $1: $2" >&2
    exit 2
  fi
}

# The program every script but the XPath one times.
need_ostxslt() { need_built "$program" "build it first (cmake --build $build --target ostxslt)"; }

# need_tools TOOL...: ends the run when one of the tools is not installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
  done
}

# Sets `work`, a temporary folder removed when the script ends.
make_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Wall seconds of one run of the command, its output and failure ignored.
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$end - $start" | bc
}

# best_seconds RUNS COMMAND...: the least wall seconds of RUNS runs.
best_seconds() {
  local runs=$1 best=999999 t run
  shift
  for ((run = 0; run < runs; run++)); do
    t=$(seconds "$@")
    best=$(echo "if ($t < $best) $t else $best" | bc)
  done
  echo "$best"
}

# ratio A B: A / B, to bc's full scale.
ratio() { echo "$1 / $2" | bc -l; }

# sized_document MEGABYTES ROOT STATEMENTS [SEED]: a generated document of
# about MEGABYTES MB on standard output: the XML declaration, then under the
# root element ROOT one line after another, each the value of `line` after
# the awk STATEMENTS run with `i` the line's number (from 0), until the lines
# reach the size. With SEED, rand() starts from it.
sized_document() {
  awk -v target=$(($1 * 1024 * 1024)) -v root="$2" -v seed="${4:-}" 'BEGIN {
    if (seed != "") srand(seed)
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    print "<" root ">"
    size = 0
    for (i = 0; size < target; i++) {
      '"$3"'
      print line
      size += length(line) + 1
    }
    print "</" root ">"
  }'
}

# Wall seconds and exit status of one run of the command ("seconds status"),
# its output going to the log.
timed_run() {
  local log=$1 start end status
  shift
  start=$EPOCHREALTIME
  "$@" > "$log" 2>&1
  status=$?
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $status"
}

# Peak memory in KB of one run of the command, read by /usr/bin/time in a
# run of its own: starting /usr/bin/time takes milliseconds here (8 ms on
# the development machine), which would otherwise be added to every time.
peak_kb() {
  /usr/bin/time -f "%M" -o "$work/time" "$@" > /dev/null 2>&1
  tail -1 "$work/time"
}

# Prints "seconds peak-KB status" of one command, its output going to the log.
measure() {
  local log=$1 s status
  shift
  read -r s status < <(timed_run "$log" "$@")
  echo "$s $(peak_kb "$@") $status"
}
