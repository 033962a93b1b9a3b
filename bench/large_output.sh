#!/bin/bash
# A result larger than 2 GiB: one source text of a megabyte shown in many
# result elements (each a result text that refers to the source's, so the
# result tree stays small and the output is what grows), written by `ostxslt` and by `xsltproc` in turn; prints the wall
# time and the peak memory (resident set) of each, and the size written.
# Then a result of many small elements (<r i="..."/> under one root, about 9
# million by default, indent="no"), which is written while it is made: its
# peak memory should stay far below the tree's.
#   bench/large_output.sh [build folder] [copies] [folder for the files] [small elements]
# The default 2200 copies make a result of about 2.2 GB; the folder needs
# room for it once (each result is removed after it is measured).
# Needs xsltproc and GNU time (/usr/bin/time).
set -uo pipefail

build=${1:-build}
copies=${2:-2200}
elements=${4:-9000000}
program=$build/src/app/ostxslt
if [ ! -x "$program" ]; then
  echo "no $program: build it first (cmake --build $build --target ostxslt)" >&2
  exit 2
fi
command -v xsltproc >/dev/null || { echo "xsltproc is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 2; }

work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/large-output-XXXXXX")
trap 'rm -rf "$work"' EXIT
{
  printf '<r><t>'
  head -c 1048576 /dev/zero | tr '\0' 'x'
  printf '</t>'
  for ((i = 0; i < copies; i++)); do printf '<i/>'; done
  printf '</r>\n'
} > "$work/source.xml"
cat > "$work/copies.xsl" <<'EOF2'
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><out><xsl:for-each select="r/i"><p><xsl:for-each select="/r/t"><xsl:value-of select="."/></xsl:for-each></p>
</xsl:for-each></out></xsl:template>
</xsl:stylesheet>
EOF2

# Runs one processor; prints its name, wall seconds, peak memory in MB and
# the bytes it wrote.
run() {
  local name=$1
  shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
    echo "$name failed:" >&2
    cat "$work/err" >&2
  fi
  local size
  size=$(stat -c %s "$work/out.xml" 2>/dev/null || echo 0)
  read -r seconds kilobytes < "$work/time"
  printf '%-9s %8.1f s %8.0f MB peak %14d bytes\n' "$name" "$seconds" "$((kilobytes / 1024))" "$size"
  rm -f "$work/out.xml"
}

echo "result of $copies copies of a 1 MB text"
run ostxslt "$program" -xsl "$work/copies.xsl" -xml "$work/source.xml" -out "$work/out.xml"
run xsltproc xsltproc -o "$work/out.xml" "$work/copies.xsl" "$work/source.xml"

# Many small elements: side x side of them from a source of side items.
side=$(awk -v n="$elements" 'BEGIN { s = int(sqrt(n)); if (s * s < n) s++; print s }')
{
  printf '<r>'
  for ((i = 0; i < side; i++)); do printf '<i/>'; done
  printf '</r>\n'
} > "$work/items.xml"
cat > "$work/small.xsl" <<'EOF2'
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" indent="no"/>
<xsl:template match="/"><out><xsl:for-each select="r/i"><xsl:for-each select="/r/i"><r i="{position()}"/></xsl:for-each></xsl:for-each></out></xsl:template>
</xsl:stylesheet>
EOF2
rm -f "$work/source.xml"
echo "result of $((side * side)) small elements, indent=\"no\""
run ostxslt "$program" -xsl "$work/small.xsl" -xml "$work/items.xml" -out "$work/out.xml"
run xsltproc xsltproc -o "$work/out.xml" "$work/small.xsl" "$work/items.xml"
