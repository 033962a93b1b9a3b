<?xml version="1.0"?>
<!-- Sections, their headings by depth, paragraphs. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="body">
    <main><xsl:apply-templates/></main>
  </xsl:template>

  <xsl:template match="sec">
    <xsl:variable name="depth" select="count(ancestor::sec) + 2"/>
    <section id="{@id}" class="{@sec-type}">
      <xsl:element name="{concat('h', $depth)}">
        <xsl:apply-templates select="." mode="label"/>
        <xsl:text>. </xsl:text>
        <xsl:apply-templates select="title"/>
      </xsl:element>
      <xsl:apply-templates select="*[not(self::title)]"/>
    </section>
  </xsl:template>

  <xsl:template match="sec/title">
    <xsl:apply-templates/>
  </xsl:template>

  <xsl:template match="p">
    <xsl:choose>
      <xsl:when test="parent::caption | parent::fn">
        <xsl:apply-templates/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:apply-imports/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
