<?xml version="1.0"?>
<!-- Footnotes and the reference list. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="back">
    <footer>
      <xsl:apply-templates select="fn-group"/>
      <xsl:apply-templates select="ref-list"/>
    </footer>
  </xsl:template>

  <xsl:template match="fn-group">
    <ol class="footnotes"><xsl:apply-templates select="fn"/></ol>
  </xsl:template>

  <xsl:template match="fn">
    <li id="{@id}"><sup><xsl:apply-templates select="." mode="label"/></sup>
      <xsl:text> </xsl:text><xsl:apply-templates select="p"/></li>
  </xsl:template>

  <xsl:template match="ref-list">
    <section class="references">
      <h2><xsl:value-of select="title"/></h2>
      <ol><xsl:apply-templates select="ref"/></ol>
    </section>
  </xsl:template>

  <xsl:template match="ref">
    <xsl:variable name="year" select="element-citation/year"/>
    <li id="{@id}">
      <xsl:apply-templates select="element-citation"/>
      <xsl:variable name="same-year" select="count(key('refs-by-year', $year)) - 1"/>
      <xsl:if test="$same-year &gt; 0">
        <span class="same-year"><xsl:value-of select="concat(' [', $same-year, ' more from ', $year, ']')"/></span>
      </xsl:if>
    </li>
  </xsl:template>

  <xsl:template match="element-citation">
    <xsl:variable name="names" select="person-group/name"/>
    <xsl:for-each select="$names[position() &lt;= $max-authors]">
      <xsl:call-template name="prose-list-separator">
        <xsl:with-param name="position" select="position()"/>
        <xsl:with-param name="last" select="last()"/>
      </xsl:call-template>
      <xsl:value-of select="concat(surname, ' ')"/>
      <xsl:call-template name="initials">
        <xsl:with-param name="names" select="given-names"/>
      </xsl:call-template>
    </xsl:for-each>
    <xsl:if test="count($names) &gt; $max-authors"> et al.</xsl:if>
    <xsl:value-of select="concat(' (', year, '). ')"/>
    <xsl:apply-templates select="article-title" mode="plain"/>
    <xsl:text>. </xsl:text>
    <i><xsl:value-of select="source"/></i>
    <xsl:choose>
      <xsl:when test="@publication-type = 'journal'">
        <xsl:value-of select="concat(' ', volume, ', ', fpage, '&#x2013;', lpage, '.')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:text>, pp. </xsl:text>
        <xsl:call-template name="pad-left">
          <xsl:with-param name="text" select="fpage"/>
          <xsl:with-param name="width" select="4"/>
        </xsl:call-template>
        <xsl:text>.</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:for-each select="pub-id[@pub-id-type = 'doi']">
      <xsl:text> </xsl:text>
      <a href="{concat($doi-resolver, translate(., $upper, $lower))}">
        <xsl:call-template name="replace-all">
          <xsl:with-param name="text" select="."/>
          <xsl:with-param name="from" select="'/'"/>
          <xsl:with-param name="to" select="'/&#x200B;'"/>
        </xsl:call-template>
      </a>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
