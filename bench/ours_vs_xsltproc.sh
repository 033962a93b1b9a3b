# Sourced by the benchmarks that time `ostxslt` against `xsltproc` on the same
# input (bench/transform.sh, bench/numbering.sh and others) after they set
# `build`. Sets `program` and `work` (a temporary folder removed on exit),
# checks the program and the tools, and defines the timing of both processors
# in turns and the report helpers; the single-run timer and the peak-memory
# reading come from lib.sh.

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_ostxslt
need_tools xsltproc /usr/bin/time
make_work

# Results compared without white space and without an XML declaration: the
# processor drops whitespace-only source text by design.
squeeze() { sed -e '1s/^<?xml[^>]*?>//' "$1" | tr -d ' \t\r\n'; }

# Best of $runs (set by the caller) for both processors, their runs taking
# turns (ours, then xsltproc's), so that a change in the machine's load while
# a case runs weighs on both alike rather than on whichever ran then. The
# commands are the arrays `ours` and `peer`, set by the caller; the arguments
# are their logs. Prints "seconds peak-KB status" for ours, then the same for
# xsltproc: the least time seen, the peak memory of a run of its own, and the
# status of the last timed run.
best_of_both() {
  local ours_log=$1 peer_log=$2 ours_best="" peer_best="" s ours_status peer_status
  for ((r = 0; r < runs; r++)); do
    read -r s ours_status < <(timed_run "$ours_log" "${ours[@]}")
    if [ -z "$ours_best" ] || awk -v a="$s" -v b="$ours_best" 'BEGIN { exit !(a < b) }'; then ours_best=$s; fi
    read -r s peer_status < <(timed_run "$peer_log" "${peer[@]}")
    if [ -z "$peer_best" ] || awk -v a="$s" -v b="$peer_best" 'BEGIN { exit !(a < b) }'; then peer_best=$s; fi
  done
  echo "$ours_best $(peak_kb "${ours[@]}") $ours_status $peer_best $(peak_kb "${peer[@]}") $peer_status"
}

report_header() {
  printf "%-9s %9s %9s %7s %10s %10s %7s  %s\n" case ostxslt xsltproc ratio "peak ours" "peak xslt" ratio results
}

# One row: name, our seconds and peak KB, the peer's seconds and peak KB, and
# whether $work/ours.out and $work/peer.out agree; then removes both.
report_row() {
  local agree
  if [ "$(squeeze "$work/ours.out")" == "$(squeeze "$work/peer.out")" ]; then agree=same; else agree=differ; fi
  awk -v n="$1" -v os="$2" -v ok="$3" -v ps="$4" -v pk="$5" -v a="$agree" 'BEGIN {
    printf "%-9s %8.2fs %8.2fs %7.2f %9.1fM %9.1fM %7.2f  %s\n", n, os, ps, (ps > 0 ? os / ps : 0),
      ok / 1024, pk / 1024, (pk > 0 ? ok / pk : 0), a
  }'
  rm -f "$work/ours.out" "$work/peer.out"
}

# report_failed NAME OURS-STATUS PEER-STATUS: prints why the case has no row
# (our failure, with the first lines of $work/ours.log, before the peer's)
# and succeeds when one of the two runs failed.
report_failed() {
  if [ "$2" != 0 ]; then
    printf "%-9s ostxslt failed (exit %s): %s\n" "$1" "$2" "$(grep -v '^$' "$work/ours.log" | head -2 | tr '\n' ' ')"
    return 0
  fi
  if [ "$3" != 0 ]; then
    printf "%-9s xsltproc failed (exit %s)\n" "$1" "$3"
    return 0
  fi
  return 1
}
