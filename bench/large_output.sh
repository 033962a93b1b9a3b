#!/bin/bash
# A result larger than 2 GiB: one source text of a megabyte shown in many
# result elements (each a result text that refers to the source's, so the
# result tree stays small and the output is what grows), written by `ostxslt` and by `xsltproc` in turn; prints the wall
# time and the peak memory (resident set) of each, and the size written.
#   bench/large_output.sh [build folder] [copies] [folder for the files]
# The default 2200 copies make a result of about 2.2 GB; the folder needs
# room for it once (each result is removed after it is measured).
# Needs xsltproc and GNU time (/usr/bin/time).
set -uo pipefail

build=${1:-build}
copies=${2:-2200}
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
