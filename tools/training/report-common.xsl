<?xml version="1.0"?>
<!-- The summary of the catalogue, imported by report.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="report-format.xsl"/>

  <xsl:template match="catalog" mode="summary">
    <xsl:variable name="scores">
      <xsl:for-each select="record[position() &lt;= 200]">
        <xsl:sort select="score" data-type="number"/>
        <s><xsl:value-of select="score"/></s>
      </xsl:for-each>
    </xsl:variable>
    <p>
      <xsl:text>Records: </xsl:text>
      <xsl:call-template name="thousands"><xsl:with-param name="n" select="count(record)"/></xsl:call-template>
      <xsl:text>; lowest of the first 200: </xsl:text>
      <xsl:value-of select="string($scores)"/>
    </p>
    <xsl:comment> summary of <xsl:value-of select="count(record)"/> records </xsl:comment>
  </xsl:template>

  <xsl:template match="name">
    <i><xsl:value-of select="string-length(.)"/></i>
  </xsl:template>
</xsl:stylesheet>
