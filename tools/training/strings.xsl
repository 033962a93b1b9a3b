<?xml version="1.0"?>
<!-- Text output built by recursive named templates over strings: escaping
     one character at a time, splitting on a separator, replacing, padding
     and case mapping. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:variable name="specials" select="'\{}$&amp;#^_%~'"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>
  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>

  <xsl:template match="/">
    <xsl:for-each select="catalog/record[position() &lt;= 1500]">
      <xsl:call-template name="pad">
        <xsl:with-param name="text" select="@id"/>
        <xsl:with-param name="width" select="8"/>
      </xsl:call-template>
      <xsl:value-of select="translate(name, $lower, $upper)"/>
      <xsl:text> | </xsl:text>
      <xsl:call-template name="escape"><xsl:with-param name="text" select="note"/></xsl:call-template>
      <xsl:text> | </xsl:text>
      <xsl:call-template name="split">
        <xsl:with-param name="rest" select="concat(normalize-space(name), ' ')"/>
      </xsl:call-template>
      <xsl:text> | </xsl:text>
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="note"/>
        <xsl:with-param name="from" select="' '"/>
        <xsl:with-param name="to" select="'_'"/>
      </xsl:call-template>
      <xsl:if test="starts-with(@kind, 'k1') or contains(name, '7')">
        <xsl:text> *</xsl:text>
      </xsl:if>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="escape">
    <xsl:param name="text"/>
    <xsl:if test="string-length($text) &gt; 0">
      <xsl:variable name="c" select="substring($text, 1, 1)"/>
      <xsl:choose>
        <xsl:when test="$c = '\'">\textbackslash{}</xsl:when>
        <xsl:when test="$c = '~'">\textasciitilde{}</xsl:when>
        <xsl:when test="contains($specials, $c)"><xsl:value-of select="concat('\', $c)"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$c"/></xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="escape">
        <xsl:with-param name="text" select="substring($text, 2)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="split">
    <xsl:param name="rest"/>
    <xsl:if test="contains($rest, ' ')">
      <xsl:value-of select="string-length(substring-before($rest, ' '))"/>
      <xsl:if test="string-length(substring-after($rest, ' ')) &gt; 0">,</xsl:if>
      <xsl:call-template name="split">
        <xsl:with-param name="rest" select="substring-after($rest, ' ')"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="replace">
    <xsl:param name="text"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:choose>
      <xsl:when test="$from != '' and contains($text, $from)">
        <xsl:value-of select="concat(substring-before($text, $from), $to)"/>
        <xsl:call-template name="replace">
          <xsl:with-param name="text" select="substring-after($text, $from)"/>
          <xsl:with-param name="from" select="$from"/>
          <xsl:with-param name="to" select="$to"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="pad">
    <xsl:param name="text"/>
    <xsl:param name="width"/>
    <xsl:value-of select="$text"/>
    <xsl:if test="string-length($text) &lt; $width">
      <xsl:call-template name="pad">
        <xsl:with-param name="text" select="' '"/>
        <xsl:with-param name="width" select="$width - string-length($text)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
