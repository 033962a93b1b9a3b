#!/bin/bash
# Publishing and math converters: a journal article in the shape of JATS to
# HTML (eleven modules, an imported base, modes for labels, contents and
# plain text, key() for cross-references, xsl:number in four forms,
# recursive string templates for initials, word counts and padding), and
# MathML to LaTeX (a recursion over small trees that builds each element's
# TeX as a string with concat(), substring() and translate(), operators
# from a table read with key() over document('')). Inputs of 100 KB, 1 MB
# and 5 MB of each, from bench/publishing/make_inputs.py. Times `ostxslt`
# against `xsltproc` (best of the runs), both peak memories, the ratios,
# and whether the results are byte-identical.
#   bench/publishing.sh [build folder] [runs]
# Needs xsltproc, python3 and /usr/bin/time (package time).
set -uo pipefail

build=${1:-build}
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/ours_vs_xsltproc.sh"
program=$(readlink -f "$program")

report_header
for kind in article math; do
  if [ $kind = article ]; then xsl=$here/publishing/article/jats-html.xsl; else xsl=$here/publishing/mathtex/mml2tex.xsl; fi
  for kb in 100 1024 5120; do
    python3 "$here/publishing/make_inputs.py" $kind "$work/in.xml" $kb || exit 2
    ours=("$program" -xml "$work/in.xml" -xsl "$xsl" -out "$work/ours.out")
    # xsltproc writes the result to its log, standard output.
    peer=(xsltproc "$xsl" "$work/in.xml")
    read -r os ok ost ps pk pst < <(best_of_both "$work/ours.log" "$work/peer.out")
    [ "$ost" = 0 ] || { echo "ostxslt failed on $kind $kb KB:" >&2; cat "$work/ours.log" >&2; }
    if cmp -s "$work/ours.out" "$work/peer.out"; then exact=identical; else exact=different; fi
    report_row "$kind-$kb" "$os" "$ok" "$ps" "$pk" | sed "s/\$/ ($exact)/"
  done
done
