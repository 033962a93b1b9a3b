#!/bin/bash
# Schematron benchmark: the three passes that compile invoice.sch into an
# SVRL validator (include, abstract patterns, the validator itself), then the
# validation of inv3.xml, inv4.xml and of a generated instance of about 4 MB
# (ten parts of inv4.xml's 3,000 lines in one invoice: the duplicate-line
# rule compares each line with its preceding siblings, so the lines are
# split into parts to keep that work ten times inv4.xml's, not a hundred).
# Times `ostxslt` against `xsltproc`, best of three (of fifteen for a pass under
# 0.1 s, where the scatter of starting a process weighs most), the two
# processors' runs taking turns, with both peak memories
# (/usr/bin/time), and prints the ratios (ours / xsltproc) and whether the
# outputs are equal. Each pass of both processors reads the same input (ours
# from the pass before); the validations both run our compiled validator.
# Outputs are compared exactly but for the XML declaration's first line: the
# two processors write the declaration's encoding attribute differently, so
# that one line is normalised. The compiled validator itself differs (the
# skeleton adds attributes when no extension functions are available), so
# its row says "differ" by design.
#   bench/schematron.sh [schematron folder] [build folder]
# The folder defaults to ../shared/bench/schematron from the repository's
# root. Needs xsltproc and /usr/bin/time (package time).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/../shared/bench/schematron}
build=${2:-$root/build}
runs=3
# Runs for a pass under 0.1 s.
short_runs=15
. "$(dirname "$0")/ours_vs_xsltproc.sh"

for file in invoice.sch iso_dsdl_include.xsl iso_abstract_expand.xsl iso_svrl_for_xslt1.xsl inv3.xml inv4.xml; do
  [ -r "$folder/$file" ] || { echo "no $folder/$file" >&2; exit 2; }
done

# inv4.xml's header, then its lines ten times, each copy in a part of its own.
awk '
  /^<inv:line/ { lines[n++] = $0; next }
  /^<\/inv:invoice>/ { closing = $0; next }
  n == 0 { print; next }
  END {
    for (p = 0; p < 10; p++) {
      print "<inv:part>"
      for (i = 0; i < n; i++) print lines[i]
      print "</inv:part>"
    }
    print closing
  }' "$folder/inv4.xml" > "$work/large.xml"

# The file with its first line cut to the declaration without encoding.
normalised() { sed -e '1s/ encoding="[^"]*"//' "$1"; }

header() {
  printf "%-12s %9s %9s %7s %10s %10s %7s  %s\n" case ostxslt xsltproc ratio "peak ours" "peak xslt" ratio output
}

# row NAME SOURCE STYLESHEET RESULT: times both, keeps ours as RESULT.
row() {
  local name=$1 source=$2 sheet=$3 result=$4 os ok ostatus ps pk pstatus agree
  local ours=("$program" -xml "$source" -xsl "$sheet" -out "$work/ours.out")
  local peer=(xsltproc -o "$work/peer.out" "$sheet" "$source")
  read -r os ok ostatus ps pk pstatus < <(best_of_both "$work/ours.log" "$work/peer.log")
  # A pass of a few tens of milliseconds is within the scatter of starting
  # a process: both processors get the best of $short_runs instead.
  if awk -v a="$os" -v b="$ps" 'BEGIN { exit !(a < 0.1 || b < 0.1) }'; then
    local saved=$runs
    runs=$short_runs
    read -r os ok ostatus ps pk pstatus < <(best_of_both "$work/ours.log" "$work/peer.log")
    runs=$saved
  fi
  if [ "$ostatus" != 0 ] || [ "$pstatus" != 0 ]; then agree="failed ($ostatus/$pstatus)"
  elif [ "$(normalised "$work/ours.out")" == "$(normalised "$work/peer.out")" ]; then agree=equal
  else agree=differ; fi
  awk -v n="$name" -v os="$os" -v ok="$ok" -v ps="$ps" -v pk="$pk" -v a="$agree" 'BEGIN {
    printf "%-12s %8.3fs %8.3fs %7.2f %9.1fM %9.1fM %7.2f  %s\n", n, os, ps, (ps > 0 ? os / ps : 0),
      ok / 1024, pk / 1024, (pk > 0 ? ok / pk : 0), a
  }'
  cp "$work/ours.out" "$result"
  rm -f "$work/ours.out" "$work/peer.out"
}

echo "large instance: $(wc -c < "$work/large.xml") bytes"
header
row include "$folder/invoice.sch" "$folder/iso_dsdl_include.xsl" "$work/s1.sch"
row abstract "$work/s1.sch" "$folder/iso_abstract_expand.xsl" "$work/s2.sch"
row validator "$work/s2.sch" "$folder/iso_svrl_for_xslt1.xsl" "$work/validator.xsl"
row inv3 "$folder/inv3.xml" "$work/validator.xsl" "$work/inv3.svrl"
row inv4 "$folder/inv4.xml" "$work/validator.xsl" "$work/inv4.svrl"
row large "$work/large.xml" "$work/validator.xsl" "$work/large.svrl"
