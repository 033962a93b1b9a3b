<?xml version="1.0"?>
<!-- Text output built by recursive named templates over strings: marking
     characters by halving the string, word wrapping at a width, counting
     occurrences, padding and case mapping. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:variable name="marked" select="'*_[]|`&lt;&gt;'"/>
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
      <xsl:call-template name="mark"><xsl:with-param name="text" select="note"/></xsl:call-template>
      <xsl:text> | </xsl:text>
      <xsl:call-template name="occurrences">
        <xsl:with-param name="text" select="note"/>
        <xsl:with-param name="of" select="'e'"/>
      </xsl:call-template>
      <xsl:text>&#10;</xsl:text>
      <xsl:call-template name="wrap">
        <xsl:with-param name="words" select="concat(normalize-space(concat(name, ' ', note)), ' ')"/>
        <xsl:with-param name="width" select="24"/>
      </xsl:call-template>
      <xsl:if test="starts-with(@kind, 'k1') or contains(name, '7')">
        <xsl:text>  (flagged)&#10;</xsl:text>
      </xsl:if>
    </xsl:for-each>
  </xsl:template>

  <!-- Each character of $marked gets a backslash before it: a string of
       more than one character is marked half by half. -->
  <xsl:template name="mark">
    <xsl:param name="text"/>
    <xsl:variable name="length" select="string-length($text)"/>
    <xsl:choose>
      <xsl:when test="$length &gt; 1">
        <xsl:variable name="half" select="floor($length div 2)"/>
        <xsl:call-template name="mark"><xsl:with-param name="text" select="substring($text, 1, $half)"/></xsl:call-template>
        <xsl:call-template name="mark"><xsl:with-param name="text" select="substring($text, $half + 1)"/></xsl:call-template>
      </xsl:when>
      <xsl:when test="$length = 1 and contains($marked, $text)">
        <xsl:text>\</xsl:text><xsl:value-of select="$text"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The words of $words (each followed by a space) in lines of at most
       $width characters. -->
  <xsl:template name="wrap">
    <xsl:param name="words"/>
    <xsl:param name="width"/>
    <xsl:param name="line" select="''"/>
    <xsl:variable name="word" select="substring-before($words, ' ')"/>
    <xsl:choose>
      <xsl:when test="$words = ''">
        <xsl:if test="$line != ''"><xsl:value-of select="concat('  ', $line, '&#10;')"/></xsl:if>
      </xsl:when>
      <xsl:when test="$line = ''">
        <xsl:call-template name="wrap">
          <xsl:with-param name="words" select="substring-after($words, ' ')"/>
          <xsl:with-param name="width" select="$width"/>
          <xsl:with-param name="line" select="$word"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="string-length($line) + 1 + string-length($word) &gt; $width">
        <xsl:value-of select="concat('  ', $line, '&#10;')"/>
        <xsl:call-template name="wrap">
          <xsl:with-param name="words" select="$words"/>
          <xsl:with-param name="width" select="$width"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="wrap">
          <xsl:with-param name="words" select="substring-after($words, ' ')"/>
          <xsl:with-param name="width" select="$width"/>
          <xsl:with-param name="line" select="concat($line, ' ', $word)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- How many times $of occurs in $text, counted in an accumulator. -->
  <xsl:template name="occurrences">
    <xsl:param name="text"/>
    <xsl:param name="of"/>
    <xsl:param name="count" select="0"/>
    <xsl:choose>
      <xsl:when test="contains($text, $of)">
        <xsl:call-template name="occurrences">
          <xsl:with-param name="text" select="substring-after($text, $of)"/>
          <xsl:with-param name="of" select="$of"/>
          <xsl:with-param name="count" select="$count + 1"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$count"/></xsl:otherwise>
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
