<?xml version="1.0"?>
<!-- A book to html: a table of contents in its own mode, numbered chapters
     and sections, links resolved through ids, inline markup by templates. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" doctype-public="-//W3C//DTD HTML 4.01//EN"/>
  <xsl:strip-space elements="book chapter section itemizedlist"/>
  <xsl:key name="id" match="*[@id]" use="@id"/>

  <xsl:template match="/book">
    <html lang="{@lang}">
      <head><title><xsl:value-of select="title"/></title></head>
      <body>
        <h1><xsl:value-of select="title"/></h1>
        <ul class="toc"><xsl:apply-templates select="chapter" mode="toc"/></ul>
        <xsl:apply-templates select="chapter"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="chapter|section" mode="toc">
    <li>
      <a href="#{@id}"><xsl:apply-templates select="." mode="number"/><xsl:value-of select="title"/></a>
      <xsl:if test="section"><ul><xsl:apply-templates select="section" mode="toc"/></ul></xsl:if>
    </li>
  </xsl:template>

  <xsl:template match="chapter" mode="number"><xsl:number format="1. "/></xsl:template>
  <xsl:template match="section" mode="number"><xsl:number level="multiple" count="chapter|section" format="1.1 "/></xsl:template>

  <xsl:template match="chapter">
    <div class="chapter" id="{@id}">
      <h2><xsl:apply-templates select="." mode="number"/><xsl:apply-templates select="title/node()"/></h2>
      <xsl:apply-templates select="section"/>
    </div>
  </xsl:template>

  <xsl:template match="section">
    <div class="section" id="{@id}">
      <h3><xsl:apply-templates select="." mode="number"/><xsl:value-of select="title"/></h3>
      <xsl:apply-templates select="*[not(self::title)]"/>
      <p class="count"><xsl:number level="any" count="para" format="(i)"/></p>
    </div>
  </xsl:template>

  <xsl:template match="para"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="emphasis"><em><xsl:apply-templates/></em></xsl:template>
  <xsl:template match="code"><tt><xsl:value-of select="."/></tt></xsl:template>
  <xsl:template match="itemizedlist"><ul><xsl:apply-templates/></ul></xsl:template>
  <xsl:template match="listitem"><li><xsl:apply-templates/></li></xsl:template>

  <xsl:template match="link">
    <xsl:variable name="target" select="key('id', @linkend)"/>
    <a href="#{@linkend}" title="{$target/title}">
      <xsl:apply-templates/>
      <xsl:if test="not($target)"> (missing)</xsl:if>
    </a>
  </xsl:template>

  <xsl:template match="text()"><xsl:value-of select="translate(., '&#9;', ' ')"/></xsl:template>
</xsl:stylesheet>
