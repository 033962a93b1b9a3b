<?xml version="1.0"?>
<!-- Number formatting by recursion, included by report-common.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="thousands">
    <xsl:param name="n"/>
    <xsl:choose>
      <xsl:when test="$n &gt;= 1000">
        <xsl:call-template name="thousands"><xsl:with-param name="n" select="floor($n div 1000)"/></xsl:call-template>
        <xsl:text>,</xsl:text>
        <xsl:value-of select="substring(string(1000 + $n mod 1000), 2)"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$n"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
