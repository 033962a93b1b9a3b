#!/usr/bin/env bash
# Runs a build of the program made with -fprofile-generate over a set of
# transforms, so that the counts it leaves behind tell the optimising build
# which code is hot (cmake/OstProfile.cmake). The transforms are this
# folder's own: they cover loading (plain markup, a DTD's internal subset,
# namespaces), compiling modules, and running the common shapes of real
# stylesheets (copying, keys and grouping, sorting, numbering, modes,
# recursive named templates over strings, predicates by position, joins, the
# xml, html and text output methods). Their inputs are made here with awk, of
# up to about a megabyte each, so that the whole set runs in seconds.
#   tools/training/train.sh PROGRAM WORK_DIR
# Exits non-zero when a transform fails: a profile of a failing run would
# teach the build the wrong code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$1
work=$2
mkdir -p "$work"

# Records of a catalogue: attributes, nested elements, text with references,
# under a DTD whose internal subset declares an entity and a default.
awk 'BEGIN {
  srand(11)
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<!DOCTYPE catalog [<!ENTITY co \"Ostrel &amp; Co.\"><!ATTLIST record status CDATA \"active\">]>"
  print "<catalog xmlns:x=\"urn:example:extra\">"
  for (i = 1; i <= 3000; i++) {
    printf "<record id=\"r%d\" kind=\"k%d\" x:rank=\"%d\"><name>Item %d of &co;</name>", i, i % 23, int(rand() * 50), i
    printf "<score>%d</score><price>%.2f</price><tags><tag>t%d</tag><tag>t%d</tag></tags>", int(rand() * 1000), rand() * 500, i % 7, i % 11
    printf "<note>Line %d: a &lt;note&gt; with *stars*, [links|bars], `ticks`, {braces} &amp; 50%% of_underscores.</note></record>\n", i
  }
  print "</catalog>"
}' > "$work/catalog.xml"

# Sections of a document: nested divisions with titles and paragraphs of
# inline markup, cross references and lists.
awk 'BEGIN {
  srand(5)
  split("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", words, " ")
  print "<book lang=\"en\"><title>Training Book</title>"
  for (c = 1; c <= 12; c++) {
    printf "<chapter id=\"c%d\"><title>Chapter %d</title>\n", c, c
    for (s = 1; s <= 6; s++) {
      printf "<section id=\"c%ds%d\"><title>Section %d.%d</title>", c, s, c, s
      for (p = 1; p <= 5; p++) {
        printf "<para>"
        for (w = 1; w <= 30; w++) {
          r = rand()
          word = words[int(rand() * 12) + 1]
          if (r < 0.05) printf "<emphasis>%s</emphasis> ", word
          else if (r < 0.08) printf "<link linkend=\"c%ds%d\">%s</link> ", int(rand() * 12) + 1, int(rand() * 6) + 1, word
          else if (r < 0.1) printf "<code>%s()</code> ", word
          else printf "%s ", word
        }
        printf "</para>"
      }
      printf "<itemizedlist><listitem>one</listitem><listitem>two</listitem><listitem>three</listitem></itemizedlist>"
      printf "</section>\n"
    }
    printf "</chapter>\n"
  }
  print "</book>"
}' > "$work/book.xml"

# A large stylesheet: many rules in several modes, named templates with
# parameters, variables, choices and attribute value templates, the shape of
# generated or many-module stylesheets whose compilation is most of a run.
awk 'BEGIN {
  print "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
  print "<xsl:output method=\"xml\" indent=\"yes\"/>"
  print "<xsl:template match=\"/\"><all><xsl:apply-templates select=\"catalog/record[position() &lt;= 300]\"/></all></xsl:template>"
  for (i = 0; i < 1500; i++) {
    printf "<xsl:template match=\"record[@kind = '\''k%d'\'']\" mode=\"m%d\" priority=\"%d\">", i % 23, i % 40, i % 3
    printf "<xsl:param name=\"p\" select=\"%d\"/><xsl:variable name=\"v\" select=\"concat(@id, '\''-%d'\'')\"/>", i, i
    printf "<r n=\"{$p}\" id=\"{$v}\"><xsl:choose><xsl:when test=\"score &gt; %d\">", i % 1000
    printf "<xsl:attribute name=\"high\">yes</xsl:attribute></xsl:when><xsl:otherwise>"
    printf "<xsl:call-template name=\"t%d\"><xsl:with-param name=\"x\" select=\"$v\"/></xsl:call-template>", i
    print "</xsl:otherwise></xsl:choose></r></xsl:template>"
    printf "<xsl:template name=\"t%d\"><xsl:param name=\"x\"/>", i
    printf "<xsl:for-each select=\"tags/tag[position() = %d mod 2 + 1]\"><xsl:sort select=\".\"/>", i
    print "<xsl:value-of select=\"concat($x, '\'':'\'', ., substring-after(../../name, '\'' '\''))\"/></xsl:for-each></xsl:template>"
  }
  print "<xsl:template match=\"record\">"
  for (m = 0; m < 40; m++) printf "<xsl:apply-templates select=\".\" mode=\"m%d\"/>", m
  print "</xsl:template>"
  print "</xsl:stylesheet>"
}' > "$work/large.xsl"

run() {
  local source=$1 sheet=$2
  shift 2
  case $sheet in /*) ;; *) sheet=$here/$sheet ;; esac
  if ! "$program" -xml "$work/$source" -xsl "$sheet" -out "$work/out" "$@" > "$work/log" 2>&1; then
    echo "training run of $sheet over $source failed:" >&2
    cat "$work/log" >&2
    exit 1
  fi
}

run catalog.xml identity.xsl
run catalog.xml report.xsl
run catalog.xml strings.xsl
run catalog.xml joins.xsl -param limit=20
run book.xml book.xsl
run book.xml identity.xsl
run catalog.xml "$work/large.xsl"
cp "$here"/report*.xsl "$work/"
run report.xsl modules.xsl
