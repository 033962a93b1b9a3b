<?xml version="1.0"?>
<!-- A journal article in the shape of JATS to one HTML page: metadata in the
     head, title block, table of contents, numbered sections, floats,
     formulas as TeX, footnotes and a formatted reference list. The rules
     are spread over modules as production converters spread them; base.xsl
     is imported so that the others override its defaults. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:mml="http://www.w3.org/1998/Math/MathML" xmlns:xlink="http://www.w3.org/1999/xlink"
    exclude-result-prefixes="mml xlink">

  <xsl:import href="base.xsl"/>
  <xsl:import href="../mathtex/tex-core.xsl"/>
  <xsl:include href="params.xsl"/>
  <xsl:include href="strings.xsl"/>
  <xsl:include href="labels.xsl"/>
  <xsl:include href="front.xsl"/>
  <xsl:include href="toc.xsl"/>
  <xsl:include href="body.xsl"/>
  <xsl:include href="inline.xsl"/>
  <xsl:include href="floats.xsl"/>
  <xsl:include href="back.xsl"/>

  <xsl:output method="html" encoding="UTF-8" indent="no"/>
  <xsl:strip-space elements="article front back body sec article-meta contrib-group contrib name fig table-wrap table thead tbody tr ref-list ref element-citation person-group fn-group kwd-group title-group"/>

  <xsl:key name="by-id" match="*[@id]" use="@id"/>
  <xsl:key name="xrefs-to" match="xref" use="@rid"/>
  <xsl:key name="refs-by-year" match="ref" use="element-citation/year"/>

  <xsl:template match="/">
    <html lang="{article/@xml:lang}">
      <head>
        <title><xsl:value-of select="normalize-space(article/front/article-meta/title-group/article-title)"/></title>
        <xsl:apply-templates select="article/front/article-meta" mode="metadata"/>
      </head>
      <body>
        <xsl:apply-templates select="article/front"/>
        <xsl:if test="$show-toc = 'yes'">
          <nav class="toc"><ul><xsl:apply-templates select="article/body/sec" mode="toc"/></ul></nav>
        </xsl:if>
        <xsl:apply-templates select="article/body"/>
        <xsl:apply-templates select="article/back"/>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
