<?xml version="1.0"?>
<!-- Text to TeX: special characters escaped one character at a time, the
     way converters written for XSLT 1.0 do it (no replace()). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:variable name="tex-specials" select="'\{}$&amp;#^_%~'"/>

  <xsl:template name="escape-tex">
    <xsl:param name="text"/>
    <xsl:if test="string-length($text) &gt; 0">
      <xsl:variable name="c" select="substring($text, 1, 1)"/>
      <xsl:choose>
        <xsl:when test="$c = '\'">\textbackslash{}</xsl:when>
        <xsl:when test="$c = '~'">\textasciitilde{}</xsl:when>
        <xsl:when test="$c = '^'">\textasciicircum{}</xsl:when>
        <xsl:when test="contains($tex-specials, $c)">
          <xsl:value-of select="concat('\', $c)"/>
        </xsl:when>
        <xsl:otherwise><xsl:value-of select="$c"/></xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="escape-tex">
        <xsl:with-param name="text" select="substring($text, 2)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- The text repeated $count times. -->
  <xsl:template name="repeat-string">
    <xsl:param name="text"/>
    <xsl:param name="count"/>
    <xsl:if test="$count &gt; 0">
      <xsl:value-of select="$text"/>
      <xsl:call-template name="repeat-string">
        <xsl:with-param name="text" select="$text"/>
        <xsl:with-param name="count" select="$count - 1"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Every occurrence of $from in $text replaced by $to. -->
  <xsl:template name="replace-all">
    <xsl:param name="text"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:choose>
      <xsl:when test="$from != '' and contains($text, $from)">
        <xsl:value-of select="concat(substring-before($text, $from), $to)"/>
        <xsl:call-template name="replace-all">
          <xsl:with-param name="text" select="substring-after($text, $from)"/>
          <xsl:with-param name="from" select="$from"/>
          <xsl:with-param name="to" select="$to"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
