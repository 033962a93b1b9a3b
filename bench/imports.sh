#!/bin/bash
# Import benchmark: compiling a stylesheet that imports one small module many
# times, by `ostxslt` and by `xsltproc`. Each import is its own module with its
# own import precedence, so the work grows with the number of imports. Prints
# both times (best of the runs), both peak memories, the ratios (ours /
# xsltproc) and whether the results agree (white space aside).
#   bench/imports.sh [build folder] [runs] [imports]
# Cases: "flat", one stylesheet with that many xsl:import lines of one
# module; "tree", a stylesheet importing a middle module that many / 125
# times, the middle module importing the small one 125 times and including a
# module of its own.
# Needs xsltproc and /usr/bin/time (package time).
set -uo pipefail

build=${1:-build}
runs=${2:-1}
imports=${3:-16000}
. "$(dirname "$0")/ours_vs_xsltproc.sh"

# ---- Inputs ----

head='<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
echo '<doc><a>1</a><b>2</b><c>3</c></doc>' > "$work/doc.xml"
cat > "$work/m.xsl" <<XSL
$head
<xsl:variable name="v" select="1"/>
<xsl:key name="k" match="a" use="."/>
<xsl:strip-space elements="b"/>
<xsl:template match="a">[a<xsl:value-of select="\$v"/>]</xsl:template>
</xsl:stylesheet>
XSL
cat > "$work/inc.xsl" <<XSL
$head
<xsl:template match="c">[c]</xsl:template>
</xsl:stylesheet>
XSL
root='<xsl:template match="/"><out><xsl:apply-templates select="doc/*"/></out></xsl:template>'
awk -v n="$imports" -v head="$head" -v root="$root" 'BEGIN {
  print head
  for (i = 0; i < n; i++) print "<xsl:import href=\"m.xsl\"/>"
  print root
  print "</xsl:stylesheet>"
}' > "$work/flat.xsl"
awk -v head="$head" 'BEGIN {
  print head
  for (i = 0; i < 125; i++) print "<xsl:import href=\"m.xsl\"/>"
  print "<xsl:include href=\"inc.xsl\"/>"
  print "<xsl:template match=\"b\">[b]</xsl:template>"
  print "</xsl:stylesheet>"
}' > "$work/middle.xsl"
awk -v n=$(((imports + 124) / 125)) -v head="$head" -v root="$root" 'BEGIN {
  print head
  for (i = 0; i < n; i++) print "<xsl:import href=\"middle.xsl\"/>"
  print root
  print "</xsl:stylesheet>"
}' > "$work/tree.xsl"

# ---- Runs ----

report_header
for name in flat tree; do
  xsl=$work/$name.xsl
  ours=("$program" -xml "$work/doc.xml" -xsl "$xsl" -out "$work/ours.out")
  peer=(xsltproc -o "$work/peer.out" "$xsl" "$work/doc.xml")
  read -r ours_s ours_kb ours_status peer_s peer_kb peer_status < <(best_of_both "$work/ours.log" "$work/peer.log")
  if [ "$ours_status" != 0 ] || [ "$peer_status" != 0 ]; then
    printf "%-9s failed (ostxslt exit %s, xsltproc exit %s): %s\n" "$name" "$ours_status" "$peer_status" \
      "$(cat "$work/ours.log" "$work/peer.log" | grep -v '^$' | head -2 | tr '\n' ' ')"
    rm -f "$work/ours.out" "$work/peer.out"
    continue
  fi
  report_row "$name" "$ours_s" "$ours_kb" "$peer_s" "$peer_kb"
done
echo "imports: $imports in each case; best of $runs runs"
