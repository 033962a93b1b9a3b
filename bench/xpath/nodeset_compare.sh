#!/bin/bash
# Node-set comparison benchmark: each of n sibling elements compared with
# the node-set of itself and its ancestors (whose root element's string
# value holds every sibling's text), with = and with !=, and a node-set of
# many nodes against one of many. Times `ostxslt` against `xsltproc` on the
# same stylesheet in the same run, best of three, and prints both times, the
# ratio (ours / xsltproc) and whether the results agree.
#   bench/xpath/nodeset_compare.sh [build folder] [siblings]
# Needs xsltproc.
set -uo pipefail

build=${1:-build}
siblings=${2:-40000}
. "$(dirname "$0")/../lib.sh"
need_ostxslt
need_tools xsltproc
make_work

awk -v n=$siblings 'BEGIN {
  print "<r>"
  for (i = 0; i < n; i++) printf "<e>t%d</e>\n", i
  print "</r>"
}' > "$work/doc.xml"

sheet() {  # sheet NAME TEST
  cat > "$work/$1.xsl" <<EOF2
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text"/>
<xsl:template match="/"><xsl:for-each select="/r/*"><xsl:if test="$2">x</xsl:if></xsl:for-each></xsl:template>
</xsl:stylesheet>
EOF2
}
sheet equal '. = current()/ancestor-or-self::*'
sheet differ 'current()/ancestor-or-self::* != .'
sheet many '(. | ..) = (preceding-sibling::*[1] | following-sibling::*[1])'

printf '%-7s %-74s %8s %9s %7s  %s\n' case test ours xsltproc ratio results
for name in equal differ many; do
  # xsltproc writes no file for an empty result: no file left from before.
  rm -f "$work/ours.txt" "$work/peer.txt"
  best_ours=$(best_seconds 3 "$program" -xml "$work/doc.xml" -xsl "$work/$name.xsl" -out "$work/ours.txt")
  best_peer=$(best_seconds 3 xsltproc -o "$work/peer.txt" "$work/$name.xsl" "$work/doc.xml")
  [ -e "$work/peer.txt" ] || : > "$work/peer.txt"
  if cmp -s "$work/ours.txt" "$work/peer.txt"; then agree=same; else agree=differ; fi
  test=$(sed -n 's/.*test="\([^"]*\)".*/\1/p' "$work/$name.xsl")
  printf '%-7s %-74s %7.3fs %8.3fs %7.3f  %s\n' "$name" "$test" "$best_ours" "$best_peer" \
    "$(ratio "$best_ours" "$best_peer")" "$agree"
done
