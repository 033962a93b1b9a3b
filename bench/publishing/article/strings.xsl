<?xml version="1.0"?>
<!-- String helpers built by recursion: initials, word counts, slugs,
     padding and lists joined in prose. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- "Jean-B G." -> "J.-B. G." -->
  <xsl:template name="initials">
    <xsl:param name="names"/>
    <xsl:variable name="rest" select="normalize-space($names)"/>
    <xsl:if test="$rest != ''">
      <xsl:variable name="word" select="substring-before(concat($rest, ' '), ' ')"/>
      <xsl:choose>
        <xsl:when test="contains($word, '-')">
          <xsl:value-of select="concat(substring($word, 1, 1), '.-', substring(substring-after($word, '-'), 1, 1), '.')"/>
        </xsl:when>
        <xsl:otherwise><xsl:value-of select="concat(substring($word, 1, 1), '.')"/></xsl:otherwise>
      </xsl:choose>
      <xsl:if test="contains($rest, ' ')">
        <xsl:text> </xsl:text>
        <xsl:call-template name="initials">
          <xsl:with-param name="names" select="substring-after($rest, ' ')"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:if>
  </xsl:template>

  <xsl:template name="count-words">
    <xsl:param name="text"/>
    <xsl:param name="counted" select="0"/>
    <xsl:variable name="rest" select="normalize-space($text)"/>
    <xsl:choose>
      <xsl:when test="$rest = ''"><xsl:value-of select="$counted"/></xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="count-words">
          <xsl:with-param name="text" select="substring-after($rest, ' ')"/>
          <xsl:with-param name="counted" select="$counted + 1"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="slug">
    <xsl:param name="text"/>
    <xsl:value-of select="translate(normalize-space(translate($text, concat($upper, $punctuation), $lower)), ' ', '-')"/>
  </xsl:template>

  <xsl:template name="pad-left">
    <xsl:param name="text"/>
    <xsl:param name="width"/>
    <xsl:param name="with" select="'0'"/>
    <xsl:choose>
      <xsl:when test="string-length($text) &lt; $width">
        <xsl:call-template name="pad-left">
          <xsl:with-param name="text" select="concat($with, $text)"/>
          <xsl:with-param name="width" select="$width"/>
          <xsl:with-param name="with" select="$with"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ", " between items, " and " before the last, "et al." past $max. -->
  <xsl:template name="prose-list-separator">
    <xsl:param name="position"/>
    <xsl:param name="last"/>
    <xsl:choose>
      <xsl:when test="$position = 1"/>
      <xsl:when test="$position = $last">
        <xsl:text> and </xsl:text>
      </xsl:when>
      <xsl:otherwise>, </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
